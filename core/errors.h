#pragma once
// The error kinds shared by every layer. Each kind keeps its bare message and
// renders the text form that users and stored reports see through what().
// Some of these texts are recognised by content elsewhere (an unreachable
// folder by "PathNotFoundException", an unreachable remote by
// "SocketException"), so the forms are fixed.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>

namespace tw {

class Error : public std::exception {
 public:
  const char* what() const noexcept override { return text_.c_str(); }
  // The message without the kind's prefix.
  const std::string& message() const noexcept { return message_; }

 protected:
  Error(std::string message, std::string text) : message_(std::move(message)), text_(std::move(text)) {}

 private:
  std::string message_;
  std::string text_;
};

// A refused state or a failed check: "Bad state: <message>".
class StateError : public Error {
 public:
  explicit StateError(std::string message);
};

// "FormatException: <message>" for malformed input.
class FormatError : public Error {
 public:
  explicit FormatError(std::string message);
};

// "Unsupported operation: <message>".
class UnsupportedError : public Error {
 public:
  explicit UnsupportedError(std::string message);
};

// A value of the wrong type read from stored data; its text is the message.
class TypeError : public Error {
 public:
  explicit TypeError(std::string message);
};

// An invalid value. Text: "Invalid argument" + "(s)" when no value is carried
// + " (<name>)" when named + ": <message>" + ": <value>" when carried; a text
// value is shown JSON-quoted.
class ArgumentError : public Error {
 public:
  using Value = std::variant<std::string, int64_t, double, bool>;

  explicit ArgumentError(std::string message, std::optional<std::string> name = std::nullopt);
  ArgumentError(Value value, std::optional<std::string> name, std::string message);

  const std::optional<std::string>& name() const noexcept { return name_; }
  const std::optional<Value>& value() const noexcept { return value_; }

 protected:
  ArgumentError(std::optional<Value> value, std::optional<std::string> name, std::string message, int);

 private:
  std::optional<std::string> name_;
  std::optional<Value> value_;
};

// A number outside its allowed range; same text form as ArgumentError.
class RangeError : public ArgumentError {
 public:
  using ArgumentError::ArgumentError;
};

// A file-system failure. A missing path reads
// "PathNotFoundException: <op>, path = '<p>' (OS Error: No such file or directory, errno = 2)";
// any other "FileSystemException: <op>, path = '<p>'" plus the OS error when there is one.
class FileSystemError : public Error {
 public:
  // osErrno 0 means no OS error is attached.
  FileSystemError(std::string operation, std::string path, int osErrno = 0);

  const std::string& path() const noexcept { return path_; }
  int osErrno() const noexcept { return errno_; }
  bool isNotFound() const noexcept;

 private:
  std::string path_;
  int errno_;
};

// Network failures: connection-level, time-outs and other request failures
// of a transport. All carry the client's own text.
class NetworkError : public Error {
 protected:
  using Error::Error;
};

// "SocketException: <text>": the connection could not be made or broke.
class SocketError : public NetworkError {
 public:
  explicit SocketError(std::string message);
};

// "TimeoutException: <text>".
class TimeoutError : public NetworkError {
 public:
  explicit TimeoutError(std::string message);
};

// "ClientException: <text>": any other failure of an HTTP request (an
// aborted transfer, a protocol error).
class RequestError : public NetworkError {
 public:
  explicit RequestError(std::string message);
};

// A write that would replace or remove a remote file the run did not list:
// the server holds another version now (another device wrote it), or a file
// now stands where the run listed none. Nothing was written; the next run
// sees a change on both sides. Text: "Bad state: " + kRemoteChangedMessage.
inline constexpr const char* kRemoteChangedMessage = "changed on the server during the run";
class RemoteChangedError : public StateError {
 public:
  RemoteChangedError() : StateError(kRemoteChangedMessage) {}
};

// A conflict resolution refused before it touched anything: a version of
// the file or of its conflict copy, on this device or on the server, is not
// the one recorded when the conflict was found (nor one a later run brought
// in step). Text: "Bad state: " + kConflictChangedMessage.
inline constexpr const char* kConflictChangedMessage =
    "changed since the conflict was found; sync again to see both versions";
class ConflictChangedError : public StateError {
 public:
  ConflictChangedError() : StateError(kConflictChangedMessage) {}
};

// A new name that the storage keeps as one file with another name differing
// only in case (a server or drive that folds case). Nothing was written.
// Text: "Bad state: " + kCaseClashMessage.
inline constexpr const char* kCaseClashMessage = "another file's name differs only in case";
class CaseClashError : public StateError {
 public:
  CaseClashError() : StateError(kCaseClashMessage) {}
};

// A download whose bytes are not the version the run listed: shorter or
// longer than its size, another version's ETag or MD5, or a page served in
// its place. Nothing was replaced; the next run tries again.
// Text: "Bad state: " + kTransferMismatchMessage.
inline constexpr const char* kTransferMismatchMessage = "the server sent a different or incomplete file";
class TransferMismatchError : public StateError {
 public:
  TransferMismatchError() : StateError(kTransferMismatchMessage) {}
};

// An upload the server answered with success but stored otherwise than sent
// (another length, another content hash). The local file stays the truth
// and the next run sends it again. Text: "Bad state: " + kUploadNotStoredMessage.
inline constexpr const char* kUploadNotStoredMessage = "the server did not store the whole file";
class UploadNotStoredError : public StateError {
 public:
  UploadNotStoredError() : StateError(kUploadNotStoredMessage) {}
};

// An upload's temporary file vanished on the server under it (another
// device or program removed it). Transient: the next attempt or run sends
// the file again. Text: "Bad state: " + kUploadTempRemovedMessage.
inline constexpr const char* kUploadTempRemovedMessage =
    "the temporary file was removed on the server during the upload";
class UploadTempRemovedError : public StateError {
 public:
  UploadTempRemovedError() : StateError(kUploadTempRemovedMessage) {}
};

// A file another device or program holds locked on the server for longer
// than the run's retries wait. Nothing was written; transient, and the
// next run tries again. Text: "Bad state: " + kRemoteLockedMessage.
inline constexpr const char* kRemoteLockedMessage = "locked on the server by another device or program";
class RemoteLockedError : public StateError {
 public:
  RemoteLockedError() : StateError(kRemoteLockedMessage) {}
};

// The text of any thrown object, as a report stores it.
std::string errorText(const std::exception_ptr& error);

}  // namespace tw
