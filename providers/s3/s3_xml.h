#pragma once
// Readers for the XML bodies S3 answers with, and the one body we send.
// Every reader checks that the bytes are UTF-8 before parsing and throws
// FormatError on anything it cannot read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::providers {

struct ListedObject {
  std::optional<std::string> key;
  std::optional<int64_t> size;
  std::optional<int64_t> lastModifiedMs;
  std::optional<std::string> etag;
};

// One page of ListObjects (version 1).
struct ListPage {
  std::vector<ListedObject> objects;
  bool isTruncated = false;
  std::optional<std::string> nextMarker;
};

ListPage parseListObjects(std::string_view xml);

// The UploadId of an InitiateMultipartUploadResult.
std::string parseUploadId(std::string_view xml);

// One multipart upload neither completed nor aborted.
struct PendingUpload {
  std::string key;
  std::string uploadId;
  std::optional<int64_t> initiatedMs;  // none when absent or unreadable
};

// One page of ListMultipartUploads. Uploads without a key or an id are
// left out.
struct UploadsPage {
  std::vector<PendingUpload> uploads;
  bool isTruncated = false;
  std::optional<std::string> nextKeyMarker;
  std::optional<std::string> nextUploadIdMarker;
};

UploadsPage parseListMultipartUploads(std::string_view xml);

// The ETag of a CompleteMultipartUploadResult (none when absent). A body
// whose root is <Error> throws S3ServiceError with `status`, since S3 may
// answer 200 and report the failure in the body.
std::optional<std::string> parseCompleteMultipart(std::string_view xml, int status);

// The Code and Message of an <Error> body; none when the body is empty or
// not an S3 error document.
struct ErrorBody {
  std::string code;
  std::string message;
};
std::optional<ErrorBody> parseErrorBody(std::string_view xml);

struct CompletedPart {
  int partNumber = 0;
  std::string etag;
};
std::string completeMultipartBody(const std::vector<CompletedPart>& parts);

// "2009-10-12T17:50:30.000Z" (fraction and zone optional, "Z" or ±hh:mm) in
// milliseconds since the epoch; none when the text is no such time.
std::optional<int64_t> parseIso8601Ms(std::string_view text);

// An HTTP Date header ("Sun, 06 Nov 1994 08:49:37 GMT") in milliseconds
// since the epoch; none when the text is no such date.
std::optional<int64_t> parseHttpDateMs(std::string_view text);

}  // namespace tw::providers
