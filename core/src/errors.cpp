/*
 * Composes the display text of each error kind once, at construction, so that what() only hands
 * out a stored string. The constructors pass the base both the bare message and the prefixed text,
 * and errorText later reads that text back from a captured exception.
 */
#include "core/errors.h"

#include <cerrno>
#include <cstring>

#include "core/json.h"

namespace tw {
namespace {

// A message "bad" named "size" gives "Invalid argument(s) (size): bad"; carrying the integer 5 as
// well gives "Invalid argument (size): bad: 5".
std::string argumentText(const std::optional<ArgumentError::Value>& value, const std::optional<std::string>& name,
                         const std::string& message) {
  std::string text = "Invalid argument";
  if (!value) text += "(s)";
  if (name) text += " (" + *name + ")";
  text += ": " + message;
  if (value) {
    text += ": ";
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            text += json::quote(v);
          } else if constexpr (std::is_same_v<T, bool>) {
            // Without its own branch a bool would reach std::to_string and read "1" or "0".
            text += v ? "true" : "false";
          } else if constexpr (std::is_same_v<T, double>) {
            text += ordered_json(v).dump();
          } else {
            text += std::to_string(v);
          }
        },
        *value);
  }
  return text;
}

std::string osErrorText(int err) {
  // Fixed wording, since strerror's text can vary with platform and locale.
  if (err == ENOENT) return "No such file or directory";
  return std::strerror(err);
}

std::string fileSystemText(const std::string& op, const std::string& path, int err) {
  std::string text = err == ENOENT ? "PathNotFoundException: " : "FileSystemException: ";
  text += op + ", path = '" + path + "'";
  if (err != 0) text += " (OS Error: " + osErrorText(err) + ", errno = " + std::to_string(err) + ")";
  return text;
}

}  // namespace

// The parameter is copied, not moved, because both base arguments read it and their evaluation
// order is unspecified.
StateError::StateError(std::string message) : Error(message, "Bad state: " + message) {}
FormatError::FormatError(std::string message) : Error(message, "FormatException: " + message) {}
UnsupportedError::UnsupportedError(std::string message) : Error(message, "Unsupported operation: " + message) {}
TypeError::TypeError(std::string message) : Error(message, message) {}

// The trailing 0 selects the protected constructor; the absent value is what produces the "(s)"
// form.
ArgumentError::ArgumentError(std::string message, std::optional<std::string> name)
    : ArgumentError(std::nullopt, std::move(name), std::move(message), 0) {}

ArgumentError::ArgumentError(Value value, std::optional<std::string> name, std::string message)
    : ArgumentError(std::optional<Value>(std::move(value)), std::move(name), std::move(message), 0) {}

// The base is initialised before the members, so argumentText reads value and name before they are
// moved from.
ArgumentError::ArgumentError(std::optional<Value> value, std::optional<std::string> name, std::string message, int)
    : Error(message, argumentText(value, name, message)), name_(std::move(name)), value_(std::move(value)) {}

FileSystemError::FileSystemError(std::string operation, std::string path, int osErrno)
    : Error(operation, fileSystemText(operation, path, osErrno)), path_(std::move(path)), errno_(osErrno) {}

bool FileSystemError::isNotFound() const noexcept { return errno_ == ENOENT; }

SocketError::SocketError(std::string message) : NetworkError(message, "SocketException: " + message) {}
TimeoutError::TimeoutError(std::string message) : NetworkError(message, "TimeoutException: " + message) {}
RequestError::RequestError(std::string message) : NetworkError(message, "ClientException: " + message) {}

std::string errorText(const std::exception_ptr& error) {
  // Rethrowing a null exception_ptr is undefined, so it is answered first.
  if (!error) return "Unknown error";
  try {
    // Rethrowing is the way to reach the object's type; catching by reference keeps the derived
    // class's what().
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace tw
