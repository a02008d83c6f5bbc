// The conversation screen at rest: what an open conversation costs while
// nothing happens. Each round is three child runs of this program (none
// inherits another's heap or caches): two open the views host's composed
// `conversation` screen (560x820) in a window on the X display of the run
// (scripts/with-xvfb), drawn by the scene graph Qt picks there as the host
// does on a desktop (OpenGL, through Mesa's software rasteriser under
// Xvfb), over the fixture conversations, let it settle (its tail shown, then 2 s for what
// follows its opening) and leave it alone for 10 s, one with the
// platform's caret blink (Qt's default, a 1 s cycle, which the composer's
// focused field shows) and one with the caret still, as a desktop with
// blinking off has it; the third does the same with a screen of nothing (an
// empty item), the floor: the host's own event loop and the pump of its
// executors. Each counts the frames its window draws and the CPU time the
// process spends (every thread) over the 10 s.
//
//   - IdleScreen/conversation: frames, the caret still (goal 0), and
//     caret_frames, with the platform's blink (the caret's own: 2 a
//     second); cpu_pct with the blink, in per cent of one core (goal at
//     most 2, the companion's own idle goal), against the floor's
//     (floor_cpu_pct; x_floor their ratio).
//   - IdleScreen/conversation_3000: the same over a conversation of 3,000
//     messages (the fixture "permissions" with 2,998 older messages).
//
// Left out: a GPU (under Xvfb every frame is rasterised on the CPU, so a
// frame drawn shows in cpu_pct), the opening itself.
//
//   scripts/with-xvfb bench_idle_screen --benchmark_filter=IdleScreen/conversation_3000
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QStyleHints>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>

#include <time.h>

#include <atomic>
#include <cstdint>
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
#include "ui/testing/views_screen_registry.h"

namespace idle_screen_bench {

using namespace varn;
using ui::bench::median;

constexpr const char* kChildVariable = "VARN_IDLE_SCREEN_BENCH_CHILD";
constexpr int kRestMs = 2000;
constexpr int kMeasuredMs = 10000;

// This process's CPU time (every thread), in seconds.
double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A source tree of the fixture folder alone, with `older` messages before
// those of the fixture "permissions" (the conversation the screen opens
// on), the user's and the agent's in turn, and the floor's empty screen.
std::filesystem::path fixtureCopy(int older) {
  const std::filesystem::path root = ui::bench::fixtureTreeCopy(VARN_FIXTURE_DIR, "varn-idle");
  const std::filesystem::path file = root / "ui/testing/fixtures/permissions.json";
  nlohmann::json conversation = nlohmann::json::parse(std::ifstream(file));
  nlohmann::json& messages = conversation.at("messages");
  const std::int64_t first = messages.front().at("createdAt").get<std::int64_t>();
  nlohmann::json earlier = nlohmann::json::array();
  for (int i = 0; i < older; ++i) {
    nlohmann::json message = messages.at(static_cast<std::size_t>(i % 2));
    message["id"] = "idle-older-" + std::to_string(i);
    message["createdAt"] = first - 10 * (older - i);
    message["parts"] = nlohmann::json::array(
        {{{"text", {{"_0", {{"content", "Message " + std::to_string(i) + " of the long thread, a line or two of it."},
                            {"thinking", false}}}}}}});
    earlier.push_back(std::move(message));
  }
  for (auto& message : messages) earlier.push_back(std::move(message));
  messages = std::move(earlier);
  std::ofstream(file, std::ios::trunc) << conversation.dump();
  std::ofstream(root / "Empty.qml") << "import QtQuick\nItem {}\n";
  return root;
}

// --- child runs --------------------------------------------------------------------

struct Measured {
  double frames = 0;
  double cpuPercent = 0;
};

// The event loop left to itself for `milliseconds`.
void runFor(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

// What a child run shows: the screen ("conversation", or "empty" for the
// floor), the earlier messages before the fixture's and whether the caret
// blinks.
struct Run {
  std::string screen;
  int older = 0;
  bool blinks = true;
  std::string value() const { return screen + ":" + std::to_string(older) + ":" + (blinks ? "blinks" : "still"); }
  static Run of(const std::string& value) {
    const std::size_t first = value.find(':');
    const std::size_t second = value.find(':', first + 1);
    return Run{value.substr(0, first), std::stoi(value.substr(first + 1, second - first - 1)),
               value.substr(second + 1) == "blinks"};
  }
};

// The one application of a child run, on the platform of the run and the
// scene graph Qt picks there, the bundle of the build tree.
QGuiApplication& displayApplication() {
  static int argc = 1;
  static char name[] = "idle_screen_bench";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("VARN_UI_BUNDLE_DIR")) qputenv("VARN_UI_BUNDLE_DIR", VARN_UI_BUNDLE_BUILD_DIR);
    return new QGuiApplication(argc, argv);
  }();
  return *app;
}

// The run's screen opened over the fixtures, settled and left alone.
Measured idle(const Run& run) {
  displayApplication();
  if (!run.blinks) QGuiApplication::styleHints()->setCursorFlashTime(0);
  const std::filesystem::path root = fixtureCopy(run.older);
  ::setenv("VARN_SOURCE_DIR", root.c_str(), 1);
  Measured out;
  {
    const ui::testing::ViewsScreenRegistry registry = ui::testing::allScreens();
    const ui::testing::ViewsScreen empty{"empty", "nothing", 560, 820,
                                         ui::testing::ViewsScreenQml(QUrl::fromLocalFile(
                                             QString::fromStdString((root / "Empty.qml").string())))};
    const ui::testing::ViewsScreen* screen = run.screen == "empty" ? &empty : registry.find(run.screen);
    if (!screen) throw std::runtime_error("no screen " + run.screen);
    ui::testing::ViewsHost host(ui::testing::ViewsHostOptions{});
    if (!host.open(*screen, 560, 820)) throw std::runtime_error("the screen did not open");
    if (const auto* models = host.screenModels(); models && models->settled) {
      for (int waited = 0; !models->settled(); waited += 50) {
        if (waited > 60000) throw std::runtime_error("the screen did not settle");
        runFor(50);
      }
    }
    runFor(kRestMs);
    std::atomic<int> frames = 0;  // counted on the render thread
    const auto counted = QObject::connect(host.window(), &QQuickWindow::frameSwapped, host.window(),
                                          [&] { ++frames; }, Qt::DirectConnection);
    QElapsedTimer wall;
    wall.start();
    const double before = processSeconds();
    runFor(kMeasuredMs);
    out.cpuPercent = 100 * (processSeconds() - before) / (static_cast<double>(wall.nsecsElapsed()) * 1e-9);
    QObject::disconnect(counted);
    out.frames = frames;
  }
  std::filesystem::remove_all(root);
  return out;
}

Measured childRun(const Run& run) {
  const std::string text = ui::bench::childRunOutput(kChildVariable, run.value(), "^IdleChild/");
  Measured m;
  const std::size_t at = text.find("idle ");
  if (at == std::string::npos || std::sscanf(text.c_str() + at, "idle %lf %lf", &m.frames, &m.cpuPercent) != 2) {
    throw std::runtime_error("the child run for " + run.value() + " failed: " + text);
  }
  return m;
}

// A child run is this program with `kChildVariable` naming its run
// ("conversation:2998:still") and only this benchmark picked: it shows the
// screen, writes what it measured and ends at once.
void IdleChild(benchmark::State&) {
  ui::bench::childRunDone([] {
    const Measured m = idle(Run::of(std::getenv(kChildVariable)));
    std::printf("idle %.0f %.3f\n", m.frames, m.cpuPercent);
  });
}
const bool kChild = std::getenv(kChildVariable) &&
                    benchmark::RegisterBenchmark("IdleChild", IdleChild)->Iterations(1) != nullptr;

void IdleScreen(benchmark::State& state, int older) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs an X display: run under scripts/with-xvfb");
    return;
  }
  std::vector<double> frames;
  std::vector<double> caretFrames;
  std::vector<double> cpu;
  std::vector<double> stillCpu;
  std::vector<double> floorCpu;
  for (auto _ : state) {
    const Measured blinking = childRun({"conversation", older, true});
    const Measured still = childRun({"conversation", older, false});
    const Measured floor = childRun({"empty", older, true});
    caretFrames.push_back(blinking.frames);
    cpu.push_back(blinking.cpuPercent);
    frames.push_back(still.frames);
    stillCpu.push_back(still.cpuPercent);
    floorCpu.push_back(floor.cpuPercent);
  }
  state.counters["frames"] = median(frames);
  state.counters["caret_frames"] = median(caretFrames);
  state.counters["cpu_pct"] = median(cpu);
  state.counters["still_cpu_pct"] = median(stillCpu);
  state.counters["floor_cpu_pct"] = median(floorCpu);
  state.counters["x_floor"] = median(floorCpu) > 0 ? median(cpu) / median(floorCpu) : 0;
}
BENCHMARK_CAPTURE(IdleScreen, conversation, 0)->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(IdleScreen, conversation_3000, 2998)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace idle_screen_bench
