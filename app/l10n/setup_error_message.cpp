/*
 * Maps a failure of a setup operation to one catalogue text by testing the exception's dynamic
 * type. The tests run in a fixed order and the first match decides; whatever matches none gets the
 * general read error. The overload for a stored exception rethrows it to reach the same tests.
 */
#include "app/l10n/setup_error_message.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app/data/setup_document.h"
#include "core/errors.h"

namespace tw::l10n {
namespace {

bool accessRefused(int osErrno) {
  return osErrno == EACCES || osErrno == EPERM;
}

}  // namespace

std::string setupErrorMessage(const std::exception& error, const AppLocalizations& l10n) {
  // An exact comparison: a code with a country part would get the generic texts.
  const bool english = l10n.localeCode() == "en";
  if (dynamic_cast<const data::SetupApplyUnderWay*>(&error)) return std::string(l10n.setupApplyUnderWayMessage());
  if (const auto* overlap = dynamic_cast<const data::SetupPairingsOverlap*>(&error))
    return l10n.setupPairingsOverlapError(overlap->pairing(), overlap->other());
  if (const auto* format = dynamic_cast<const FormatError*>(&error)) {
    return english ? l10n.setupInvalidError(format->message()) : std::string(l10n.setupInvalidGenericError());
  }
  // Range errors are argument errors too.
  if (const auto* argument = dynamic_cast<const ArgumentError*>(&error)) {
    return english ? l10n.setupRejectedError(argument->message()) : std::string(l10n.setupRejectedGenericError());
  }
  if (const auto* fsError = dynamic_cast<const FileSystemError*>(&error)) {
    // Other error numbers fall through to the read error at the end.
    if (accessRefused(fsError->osErrno())) return std::string(l10n.setupPermissionError());
  }
  if (const auto* stdFs = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    // Comparing with std::errc goes through portable error conditions, so platform-specific codes
    // match too.
    if (stdFs->code() == std::errc::permission_denied || stdFs->code() == std::errc::operation_not_permitted) {
      return std::string(l10n.setupPermissionError());
    }
  }
  return std::string(l10n.setupReadError());
}

std::string setupErrorMessage(const std::exception_ptr& error, const AppLocalizations& l10n) {
  try {
    // The pointer must not be null. Catching by reference keeps the dynamic type that the other
    // overload tests.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return setupErrorMessage(e, l10n);
  } catch (...) {
    return std::string(l10n.setupReadError());
  }
}

}  // namespace tw::l10n
