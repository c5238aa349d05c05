// Setup formats and whole-setup replacement at the document's item limits.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "app/data/app_database.h"
#include "app/data/engine_bridge.h"
#include "app/data/setup_document.h"
#include "app/services/setup_code.h"

namespace tw::data {
namespace {

// 100 accounts, `pairings` pairings with `rules` rules each.
SetupDocument bigSetup(size_t pairings, size_t rules) {
  SetupDocument doc;
  doc.exportedAtUs = 1'714'557'600'000'000;
  for (size_t a = 0; a < 100; ++a)
    doc.accounts.push_back(Account("acc-" + std::to_string(a), "Account " + std::to_string(a), ProviderKind::sftp,
                                   {{"host", "host" + std::to_string(a)}, {"port", "22"}, {"username", "me"},
                                    {"basePath", "/srv"}}));
  for (size_t p = 0; p < pairings; ++p) {
    auto id = "pairing-" + std::to_string(p);
    doc.pairings.push_back({id, "Pairing " + std::to_string(p), "/home/me/p" + std::to_string(p),
                            "acc-" + std::to_string(p % 100), "remote/" + std::to_string(p), "twoWay",
                            ScheduleKind::interval, 15, false, 4});
    auto& list = doc.rulesByPairing[id];
    for (size_t r = 0; r < rules; ++r)
      list.push_back({id + ":" + std::to_string(r), id, static_cast<int64_t>(r),
                      makeFilterRule({.action = engine::FilterAction::exclude, .pattern = "**/*.tmp" + std::to_string(r)})});
  }
  return doc;
}

void BM_SetupDocumentParse(benchmark::State& state) {
  auto text = bigSetup(500, static_cast<size_t>(state.range(0))).encode();
  for (auto _ : state) benchmark::DoNotOptimize(SetupDocument::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SetupDocumentParse)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_SetupDocumentEncode(benchmark::State& state) {
  auto doc = bigSetup(500, 4);
  for (auto _ : state) benchmark::DoNotOptimize(doc.encode());
}
BENCHMARK(BM_SetupDocumentEncode)->Unit(benchmark::kMillisecond);

// A code that inflates to 64 MiB is refused after 2 MiB + 1 byte.
void BM_SetupCodeRefusesInflationBomb(benchmark::State& state) {
  auto code = "TARNWICKER1:9999999999999:" +
              setup_code_detail::base64UrlEncode(setup_code_detail::gzip(std::string(64u << 20, ' ')));
  for (auto _ : state) {
    try {
      SetupCode::decode(code, 0);
    } catch (const FormatError&) {
    }
  }
}
BENCHMARK(BM_SetupCodeRefusesInflationBomb)->Unit(benchmark::kMillisecond);

void BM_ReplaceSetup(benchmark::State& state) {
  auto dir = std::filesystem::temp_directory_path() / ("tw-data-bench-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  {
    auto db = AppDatabase::open((dir / "tarnwicker.db").string(), [] { return std::string("bench"); });
    auto doc = bigSetup(static_cast<size_t>(state.range(0)), 4);
    for (auto _ : state) db.replaceSetup(doc);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReplaceSetup)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

// Hostile setup files at the 2 MiB limit, refused or read without building
// more than the format needs.
std::string repeated(const std::string& part, size_t bytes) {
  std::string out;
  out.reserve(bytes);
  while (out.size() + part.size() <= bytes) out += part;
  return out;
}

void parseHostile(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(SetupDocument::parse(text));
    } catch (const FormatError&) {
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// 1 MiB of "[" then 1 MiB of "]": refused for its depth.
void BM_SetupDocumentRefusesBrackets(benchmark::State& state) {
  parseHostile(state, repeated("[", kSetupMaxBytes / 2) + repeated("]", kSetupMaxBytes / 2));
}
BENCHMARK(BM_SetupDocumentRefusesBrackets)->Unit(benchmark::kMillisecond);

// Brackets nested to the limit, side by side until 2 MiB: scanned, then read.
void BM_SetupDocumentWideBrackets(benchmark::State& state) {
  std::string head = R"({"format":"x","extra":[)";
  std::string unit = std::string(kSetupMaxNesting - 2, '[') + std::string(kSetupMaxNesting - 2, ']') + ",";
  auto body = repeated(unit, kSetupMaxBytes - head.size() - 8);
  parseHostile(state, head + body + "[]]}");
}
BENCHMARK(BM_SetupDocumentWideBrackets)->Unit(benchmark::kMillisecond);

// 2 MiB of numbers too large for a double under an ignored key.
void BM_SetupDocumentHugeNumbers(benchmark::State& state) {
  std::string head = R"({"format":"x","extra":[)";
  parseHostile(state, head + repeated("1e400,", kSetupMaxBytes - head.size() - 4) + "0]}");
}
BENCHMARK(BM_SetupDocumentHugeNumbers)->Unit(benchmark::kMillisecond);

// A glob of 2 MiB of "{a," nesting: refused at the depth limit.
void BM_GlobRefusesDeepBraces(benchmark::State& state) {
  auto pattern = repeated("{a,", kSetupMaxBytes);
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(makeFilterRule({.pattern = pattern}));
    } catch (const FormatError&) {
    }
  }
}
BENCHMARK(BM_GlobRefusesDeepBraces)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tw::data

BENCHMARK_MAIN();
