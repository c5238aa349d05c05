// The message of a failed setup import, apply or export, in English and in
// another language.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/data/setup_document.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/setup_error_message.h"
#include "core/errors.h"

namespace tw::l10n {
namespace {

TEST(SetupErrorMessage, ASetupBeingAppliedHasItsOwnMessageInEveryLanguage) {
  const AppLocalizations en = lookupAppLocalizations(Locale{"en"});
  const AppLocalizations de = lookupAppLocalizations(Locale{"de"});
  const data::SetupApplyUnderWay underWay;
  EXPECT_EQ(setupErrorMessage(underWay, en), std::string(en.setupApplyUnderWayMessage()));
  EXPECT_EQ(setupErrorMessage(underWay, de), std::string(de.setupApplyUnderWayMessage()));
  // Any other state error, even one of the same text, reads as a file that
  // could not be read.
  EXPECT_EQ(setupErrorMessage(StateError(underWay.message()), en), std::string(en.setupReadError()));
  EXPECT_EQ(setupErrorMessage(StateError("Bad state"), en), std::string(en.setupReadError()));
}

TEST(SetupErrorMessage, OnlyEnglishShowsTheReasonOfAFormatError) {
  const AppLocalizations en = lookupAppLocalizations(Locale{"en"});
  const AppLocalizations de = lookupAppLocalizations(Locale{"de"});
  const FormatError bad("Setup file exceeds 2 MiB");
  EXPECT_EQ(setupErrorMessage(bad, en), en.setupInvalidError("Setup file exceeds 2 MiB"));
  EXPECT_EQ(setupErrorMessage(bad, de), std::string(de.setupInvalidGenericError()));
  EXPECT_EQ(setupErrorMessage(std::make_exception_ptr(std::runtime_error("x")), en), std::string(en.setupReadError()));
}

// Two pairings of a setup that overlap are named in every language, not
// only where the reasons of a format error are shown.
TEST(SetupErrorMessage, OverlappingPairingsAreNamedInEveryLanguage) {
  const data::SetupPairingsOverlap overlap("Shared", "Work");
  for (const char* code : {"en", "de", "fr", "ru", "ja", "zh"}) {
    const AppLocalizations l10n = lookupAppLocalizations(Locale{code});
    const std::string message = setupErrorMessage(overlap, l10n);
    EXPECT_EQ(message, l10n.setupPairingsOverlapError("Shared", "Work")) << code;
    EXPECT_NE(message.find("Shared"), std::string::npos) << code;
    EXPECT_NE(message.find("Work"), std::string::npos) << code;
  }
}

}  // namespace
}  // namespace tw::l10n
