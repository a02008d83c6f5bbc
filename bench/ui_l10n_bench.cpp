// The localisation lookup's resolved table, built once per language choice:
//   UiL10nLoadAndResolve  a fresh lookup reads the shipped catalogue, parses
//                         it and resolves every key (the first text shown, or
//                         prepareForDisplay); floor: parsing the same bytes
//                         with the JSON library alone.
//   UiL10nResolveOnly     a change of the language override: the resolved
//                         table is built again from the tables in memory.
// Memory: "retained_bytes" is what the built tables keep on the heap (bytes
// allocated minus freed while building, counted by this program's
// operator new), "keys" the number of keys.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>

#include "bench/bench_ratio.h"
#include "support/json_library.h"

#include "support/json_fwd.h"
#include "ui/theme/l10n.h"
#include "ui/theme/resource_bundle.h"

namespace ui_l10n_bench {
std::atomic<long long> liveBytes{0};
}

void* operator new(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  ui_l10n_bench::liveBytes += static_cast<long long>(malloc_usable_size(p));
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  ui_l10n_bench::liveBytes -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace ui_l10n_bench {

using namespace varn::ui;

std::filesystem::path bundle() {
  static const std::filesystem::path path = [] {
    if (!std::getenv("VARN_UI_BUNDLE_DIR")) ::setenv("VARN_UI_BUNDLE_DIR", VARN_UI_BUNDLE_BUILD_DIR, 0);
    return findResourceBundle();
  }();
  return path;
}

void UiL10nLoadAndResolve(benchmark::State& state) {
  std::ifstream in(bundle() / "Localizable.xcstrings", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string text = bytes.str();
  const auto languages = [] { return std::vector<std::string>{"ja-JP"}; };
  long long retained = 0;
  std::size_t keys = 0;
  varn::bench::compareWithFloors(
        state,
        [&] {
          const long long before = liveBytes.load();
          Localizer localizer([] { return bundle(); }, languages);
          localizer.prepareForDisplay();
          retained = liveBytes.load() - before;
          benchmark::DoNotOptimize(localizer.string("companion.pairing.section_title"));
        },
        varn::bench::Floor{"parse", [&] { benchmark::DoNotOptimize(varn::support::parseJson(text)); }});
  Localizer localizer([] { return bundle(); }, languages);
  keys = localizer.allKeys().size();
  state.counters["retained_bytes"] = static_cast<double>(retained);
  state.counters["keys"] = static_cast<double>(keys);
}
BENCHMARK(UiL10nLoadAndResolve)->Unit(benchmark::kMicrosecond);

void UiL10nResolveOnly(benchmark::State& state) {
  Localizer localizer([] { return bundle(); }, [] { return std::vector<std::string>{}; });
  localizer.prepareForDisplay();
  bool japanese = false;
  for (auto _ : state) {
    japanese = !japanese;
    localizer.setLanguageOverride(japanese ? std::optional<std::string>("ja") : std::nullopt);
    localizer.prepareForDisplay();
  }
  localizer.setLanguageOverride("zh-Hant");  // drops the resolved table
  const long long before = liveBytes.load();
  localizer.prepareForDisplay();
  state.counters["resolved_bytes"] = static_cast<double>(liveBytes.load() - before);
}
BENCHMARK(UiL10nResolveOnly)->Unit(benchmark::kMicrosecond);

}  // namespace ui_l10n_bench
