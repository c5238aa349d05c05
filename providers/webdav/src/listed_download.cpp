#include "providers/webdav/src/listed_download.h"

#include <charconv>

#include "core/errors.h"
#include "providers/common/layout.h"
#include "providers/webdav/src/multistatus.h"

namespace tw::providers::webdav {
namespace {

std::optional<int64_t> parseLength(std::string_view text) {
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

ListedDownload::ListedDownload(const engine::RemoteEntry& listed) : listed_(listed) {
  // A listing without an ETag gives the size-and-time form; a server such
  // as nginx lists none but sends one with GET, which says nothing then.
  if (!listed.ref.empty() && !isFallbackRef(listed.ref, listed.size)) listedEtag_ = listed.ref;
}

void ListedDownload::checkHead(const HttpResponseHead& head) const {
  if (listedEtag_) {
    const auto etag = cleanEtag(head.header("etag"));
    if (etag && *etag != *listedEtag_) throw TransferMismatchError();
  }
  // A length that is no number is left to the count.
  if (const auto length = head.header("content-length")) {
    const auto announced = parseLength(*length);
    if (announced && *announced != listed_.size) throw TransferMismatchError();
  }
}

void ListedDownload::count(std::size_t bytes) {
  received_ += static_cast<int64_t>(bytes);
  if (received_ > listed_.size) throw TransferMismatchError();
}

void ListedDownload::finish() const {
  if (received_ != listed_.size) throw TransferMismatchError();
}

}  // namespace tw::providers::webdav
