// Any text given to SetupCode::decode ends in a format error, an
// invalid-argument (range) error or a valid document; a decoded document
// encodes to a code that decodes to an equal one. Anything else stops the
// fuzzer. Each input runs on a thread with a worker's small stack.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/services/setup_code.h"
#include "core/errors.h"
#include "fuzz/small_stack_worker.h"

namespace {
// A fixed clock: the seed codes expire long after it.
constexpr int64_t kNowMs = 1'700'000'000'000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tw::data::SetupCode;
  std::string_view code(reinterpret_cast<const char*>(data), size);
  try {
    // Never destroyed: the worker waits on its members until the process ends.
    static auto* worker = new tw::fuzzing::SmallStackWorker;
    worker->run([&] {
      auto doc = SetupCode::decode(code, kNowMs);
      if (auto again = SetupCode::encode(doc, kNowMs); again && !(SetupCode::decode(*again, kNowMs) == doc))
        std::abort();
    });
  } catch (const tw::FormatError&) {
  } catch (const tw::ArgumentError&) {
  } catch (...) {
    std::abort();
  }
  return 0;
}
