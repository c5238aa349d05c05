#pragma once
// The check of a GET answer against the version the run listed: what the
// answer's head names (entity tag, length) before any byte is handed on,
// and the bytes themselves as they arrive.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/src/model/sync_types.h"
#include "providers/http/http_client.h"

namespace tw::providers::webdav {

// Holds one download to the listed version. Throws TransferMismatchError
// where the answer shows another version or a body of another length.
class ListedDownload {
 public:
  explicit ListedDownload(const engine::RemoteEntry& listed);

  // The head of a 200 answer: an ETag (cleaned as the listing cleans it)
  // other than the listed one, where the listing named one, or a
  // Content-Length other than the listed size. A body of unknown length
  // (chunked, or a login page served with 200 and no length) is held to
  // the listed size by count().
  void checkHead(const HttpResponseHead& head) const;
  // Each piece before it is handed on: never more bytes than listed.
  void count(std::size_t bytes);
  // The end of the body: exactly the listed size arrived.
  void finish() const;

 private:
  const engine::RemoteEntry& listed_;
  // The ETag the listing gave; none where it gave only a size and time.
  std::optional<std::string> listedEtag_;
  int64_t received_ = 0;
};

}  // namespace tw::providers::webdav
