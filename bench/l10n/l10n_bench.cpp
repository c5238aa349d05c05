// Catalogues are made on demand at every tray update and notification, and
// the screens format messages while they build: both must stay cheap.

#include <benchmark/benchmark.h>

#include "app/l10n/app_localizations.h"
#include "app/l10n/plural.h"

namespace {

using namespace tw::l10n;

// The platform callable returns a fresh list with Brazilian Portuguese each time it is called, and
// the system setting is what leaves the choice to it.
void BM_AppLocalizationsFor(benchmark::State& state) {
  const PreferredLocales platform = [] { return std::vector<Locale>{{"pt", "", "BR"}}; };
  for (auto _ : state) benchmark::DoNotOptimize(appLocalizationsFor(tw::data::AppLocale::system, platform));
}
BENCHMARK(BM_AppLocalizationsFor);

void BM_PlainText(benchmark::State& state) {
  const AppLocalizationsEn en;
  for (auto _ : state) benchmark::DoNotOptimize(en.syncAllAction());
}
BENCHMARK(BM_PlainText);

void BM_SimpleMessage(benchmark::State& state) {
  const AppLocalizationsEn en;
  for (auto _ : state) benchmark::DoNotOptimize(en.previewSummary(120, "1.2 MB", 3, "."));
}
BENCHMARK(BM_SimpleMessage);

void BM_PluralMessage(benchmark::State& state) {
  // The catalogue is looked up before the loop, so the time covers the formatting and not the
  // lookup.
  const auto ru = lookupAppLocalizations(Locale{"ru"});
  std::int64_t n = 0;
  // The count runs 0 to 999 and starts over, so the time is a mix over Russian's plural forms
  // rather than one branch's cost.
  for (auto _ : state) benchmark::DoNotOptimize(ru.syncTransferredFilesBody("Photos", n++ % 1000));
}
BENCHMARK(BM_PluralMessage);

void BM_PluralCategory(benchmark::State& state) {
  std::int64_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(pluralCategory("pl", n++ % 1000));
}
BENCHMARK(BM_PluralCategory);

}  // namespace
