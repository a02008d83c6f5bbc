// The views host over a user's long day, in child runs of this program
// (neither inherits the other's heap or caches), Release, the medians of
// interleaved rounds:
//
//   - HostOpening/thousand: the host made over the fixtures and 1,000
//     conversations more (copies of the fixture "prose", each its own
//     conversation of host-1), its thread store written and read back, in
//     seconds (open_s), against the host made over the fixtures alone
//     (floor_s; x_floor their ratio). The conversations the store lacks go
//     in as one transaction.
//
// Left out: the screens (the host opens none here), the fixtures' decoding
// (in both runs).
//
//   scripts/with-xvfb bench_views_host_day --benchmark_filter=HostOpening
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/json_library.h"
#include "ui/bench/view_bench.h"
#include "ui/testing/views_host.h"

namespace views_host_day_bench {

using namespace varn;
using ui::bench::median;

constexpr const char* kChildVariable = "VARN_VIEWS_HOST_DAY_BENCH_CHILD";

// The one application of a child run, on the platform of the run, the
// bundle of the build tree.
QGuiApplication& displayApplication() {
  static int argc = 1;
  static char name[] = "views_host_day_bench";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("VARN_UI_BUNDLE_DIR")) qputenv("VARN_UI_BUNDLE_DIR", VARN_UI_BUNDLE_BUILD_DIR);
    return new QGuiApplication(argc, argv);
  }();
  return *app;
}

// --- the opening ------------------------------------------------------------------

// A source tree of the fixture folder with `more` copies of the fixture
// "prose", each a conversation of its own.
std::filesystem::path fixturesWith(int more) {
  const std::filesystem::path root = ui::bench::fixtureTreeCopy(VARN_FIXTURE_DIR, "varn-host-day");
  const std::filesystem::path folder = root / "ui/testing/fixtures";
  const nlohmann::json prose = nlohmann::json::parse(std::ifstream(folder / "prose.json"));
  for (int i = 0; i < more; ++i) {
    nlohmann::json copy = prose;
    const std::string agent = "agent-day-" + std::to_string(i);
    copy["agentID"] = agent;
    copy["title"] = "Conversation " + std::to_string(i) + " of the day";
    for (auto& message : copy.at("messages")) {
      message["agentID"] = agent;
      message["id"] = agent + "-" + message.at("id").get<std::string>();
    }
    std::ofstream(folder / ("day_" + std::to_string(i) + ".json")) << copy.dump();
  }
  return root;
}

// Seconds from the host's making to its end of opening, over the fixtures
// and `more` conversations.
double opening(int more) {
  displayApplication();
  const std::filesystem::path root = fixturesWith(more);
  ::setenv("VARN_SOURCE_DIR", root.c_str(), 1);
  QElapsedTimer wall;
  wall.start();
  double seconds = 0;
  {
    ui::testing::ViewsHost host(ui::testing::ViewsHostOptions{});
    seconds = static_cast<double>(wall.nsecsElapsed()) * 1e-9;
    if (host.conversations().size() < static_cast<std::size_t>(more)) throw std::runtime_error("conversations missing");
  }
  std::filesystem::remove_all(root);
  return seconds;
}

double openingChild(int more) {
  const std::string text = ui::bench::childRunOutput(kChildVariable, "open:" + std::to_string(more), "^HostDayChild/");
  double seconds = 0;
  const std::size_t at = text.find("open ");
  if (at == std::string::npos || std::sscanf(text.c_str() + at, "open %lf", &seconds) != 1) {
    throw std::runtime_error("the child run failed: " + text);
  }
  return seconds;
}

void HostOpening(benchmark::State& state) {
  std::vector<double> open;
  std::vector<double> floor;
  for (auto _ : state) {
    open.push_back(openingChild(1000));
    floor.push_back(openingChild(0));
  }
  state.counters["open_s"] = median(open);
  state.counters["floor_s"] = median(floor);
  state.counters["x_floor"] = median(floor) > 0 ? median(open) / median(floor) : 0;
}
BENCHMARK(HostOpening)->Name("HostOpening/thousand")->Iterations(3)->Unit(benchmark::kSecond);

// --- child runs --------------------------------------------------------------------

// A child run is this program with `kChildVariable` naming what it measures
// ("open:1000") and only this benchmark picked: it writes what it measured
// and ends at once.
void HostDayChild(benchmark::State&) {
  ui::bench::childRunDone([] {
    const std::string value = std::getenv(kChildVariable);
    if (value.starts_with("open:")) {
      std::printf("open %.4f\n", opening(std::stoi(value.substr(5))));
      return;
    }
    throw std::runtime_error("no child run " + value);
  });
}
const bool kChild = std::getenv(kChildVariable) &&
                    benchmark::RegisterBenchmark("HostDayChild", HostDayChild)->Iterations(1) != nullptr;

}  // namespace views_host_day_bench
