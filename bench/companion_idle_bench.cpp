// The companion doing nothing: the real varn-kiv program (this build's) with
// its window shown on the X display of the run (scripts/with-xvfb), a fresh
// instance directory, no phone and no agent tool, measured for a minute after
// it has settled. Its floor, in the same run: the same program without
// windows (QT_QPA_PLATFORM=offscreen), which is what the engine, the
// listener and the loops cost alone. Counters: "window_pct" and
// "offscreen_pct" (CPU time over wall time, in per cent of one core),
// "x_offscreen" (their ratio), "window_rss_mb" and "offscreen_rss_mb" (resident
// memory at the end). The goal: the shown window under 2 % of one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/shell/tests/program_process.h"

namespace companion_idle_bench {

using namespace varn::app::program_process;
using namespace std::chrono_literals;

constexpr auto kSettle = 15s;
constexpr auto kMeasured = 60s;

// CPU seconds (user and system) of a process so far.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double residentMegabytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

struct Reading {
  double percent = 0;
  double residentMb = 0;
};

// One run: start, settle, measure, quit. None when it did not come up.
std::optional<Reading> idle(const char* platform) {
  TempHome home;
  const fs::path instance = home.path / "instance";
  Child child = start(VARN_KIV_PROGRAM, VARN_UI_BUNDLE_PATH, home, {"--kiv-instance-directory", instance.string()},
                      platform);
  if (child.pid < 0) return std::nullopt;
  const bool ready =
      waitUntil([&] { return logText(instance / "Logs").find("\"companionReady\"") != std::string::npos; }, 60s);
  std::optional<Reading> reading;
  if (ready) {
    std::this_thread::sleep_for(kSettle);
    const double before = cpuSeconds(child.pid);
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kMeasured);
    const double used = cpuSeconds(child.pid) - before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    reading = Reading{100 * used / wall, residentMegabytes(child.pid)};
  }
  ::kill(child.pid, SIGTERM);
  wait(child, 30s);
  (void)readAll(child.stderrFd);
  return reading;
}

void ShownWindowDoingNothing(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs an X display: run under scripts/with-xvfb");
    return;
  }
  for (auto _ : state) {
    const std::optional<Reading> window = idle("xcb");
    const std::optional<Reading> floor = idle("offscreen");
    if (!window || !floor) {
      state.SkipWithError("varn-kiv did not come up");
      return;
    }
    state.counters["window_pct"] = window->percent;
    state.counters["offscreen_pct"] = floor->percent;
    state.counters["x_offscreen"] = floor->percent > 0 ? window->percent / floor->percent : 0;
    state.counters["window_rss_mb"] = window->residentMb;
    state.counters["offscreen_rss_mb"] = floor->residentMb;
  }
}
BENCHMARK(ShownWindowDoingNothing)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace companion_idle_bench
