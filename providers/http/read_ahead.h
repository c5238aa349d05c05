#pragma once
// A body source read ahead on a helper thread, so that the work a stream
// does while it is read (the upload source's MD5, disk reads) overlaps with
// sending instead of adding to it.

#include <cstddef>

#include "providers/http/http_client.h"

namespace tw::providers {

// Each stream of the result reads `inner`'s stream on its own thread, up to
// `depth` chunks of `chunkSize` bytes ahead of its reader. An error of the
// inner stream reaches the reader after the bytes read before it. Dropping
// the stream stops and joins its thread.
BodySource readAhead(BodySource inner, std::size_t chunkSize = 1 << 20, std::size_t depth = 4);

}  // namespace tw::providers
