// Any text given to SetupDocument::parse ends in a format error, an
// invalid-argument error or a valid document; a valid document encodes and
// parses again to an equal one. Anything else (another exception, a crash,
// a sanitizer report) stops the fuzzer. Each input runs on a thread with a
// worker's small stack, where too deep a recursion shows at small sizes.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/data/setup_document.h"
#include "core/errors.h"
#include "fuzz/small_stack_worker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tw::data::SetupDocument;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    // Never destroyed: the worker waits on its members until the process ends.
    static auto* worker = new tw::fuzzing::SmallStackWorker;
    worker->run([&] {
      auto doc = SetupDocument::parse(text);
      if (!(SetupDocument::parse(doc.encode()) == doc)) std::abort();
      if (!(SetupDocument::parse(doc.encodeFile()) == doc)) std::abort();
    });
  } catch (const tw::FormatError&) {
  } catch (const tw::ArgumentError&) {
  } catch (...) {
    std::abort();
  }
  return 0;
}
