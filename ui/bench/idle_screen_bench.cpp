// The conversation screen at rest, as a user has it: what an open
// conversation costs while nothing happens. Each round is two child runs of
// this program (neither inherits the other's heap or caches). One opens the
// views host's composed `conversation` screen (560x820) in a window on the X
// display of the run (scripts/with-xvfb), drawn by the scene graph Qt picks
// there as the host does on a desktop (OpenGL, through Mesa's software
// rasteriser under Xvfb), over the fixture conversations, and lets it settle
// (its tail shown, then 2 s for what follows its opening). The composer's
// field has the focus, and its caret blinks at the platform's flash time
// until the desktop's blink timeout has passed without input: the host's own
// caret blink (ui/theme/caret_blink.h) with the host's own timeout, which the
// run does not know but waits for, as the application's cursor flash time
// turning 0. Then nothing moves, and the run leaves the screen alone for
// 10 s. The other run does the same with a screen of nothing (an empty
// item), the floor: the host's own event loop and the pump of its executors.
// Each counts the frames its window draws and the CPU time the process
// spends (every thread), while the caret blinks (from the end of the 2 s to
// its stop, with the frame that shows the caret as it stands, drawn within
// half a second of it) and over the 10 s that follow that half second.
//
//   - IdleScreen/conversation: frames over the 10 s after the stop (goal 0)
//     and cpu_pct, in per cent of one core (goal at most 2, the companion's
//     own idle goal), against the floor's (floor_cpu_pct; x_floor their
//     ratio); the blink before it: blink_frames over blink_s seconds (the
//     caret's own frames: 2 a second) and blink_cpu_pct.
//   - IdleScreen/conversation_3000: the same over a conversation of 3,000
//     messages (the fixture "permissions" with 2,998 older messages).
//   - IdleScreen/stream_elsewhere: the same while a reply streams into
//     another conversation of the screen's host over the 10 s (a word more
//     every 20 ms, each change handed to the host's thread store as a host's
//     feed hands it, without waiting for the one before to be written):
//     frames (goal 0) and cpu_pct (goal at most 2), against the empty
//     screen with the same stream (floor_cpu_pct: the store's writes).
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
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "domain/agent_summary.h"
#include "domain/chat_message.h"
#include "domain/tolm_change.h"
#include "support/json_library.h"
#include "support/task_handle.h"
#include "ui/conversation/view_tasks.h"
#include "ui/testing/host_thread_store.h"
#include "ui/bench/view_bench.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"

namespace idle_screen_bench {

using namespace varn;
using ui::bench::median;

constexpr const char* kChildVariable = "VARN_IDLE_SCREEN_BENCH_CHILD";
constexpr int kRestMs = 2000;
constexpr int kMeasuredMs = 10000;
// The frame that shows the caret as it stands is drawn within this of its
// stop.
constexpr int kStopMs = 500;
// The blink stops within the host's timeout of the opening; only a hang
// waits this long.
constexpr int kBlinkBoundMs = 120000;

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

// The frames drawn and the CPU spent over one stretch of a child run.
struct Measured {
  double frames = 0;
  double seconds = 0;
  double cpuPercent = 0;
};

// Both stretches of a child run: while the caret blinks, and once it stands
// still.
struct Rest {
  Measured blink;
  Measured still;
};

// The event loop left to itself for `milliseconds` (to the millisecond: a
// coarse timer may end 5 % early or late).
void runFor(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// The frames drawn (`frames`, counted on the render thread) and the CPU
// spent from its making to `take`.
class Stretch {
 public:
  explicit Stretch(const std::atomic<int>& frames)
      : frames_(frames), framesBefore_(frames), cpuBefore_(processSeconds()) {
    wall_.start();
  }
  Measured take() const {
    Measured m;
    m.seconds = static_cast<double>(wall_.nsecsElapsed()) * 1e-9;
    m.frames = frames_ - framesBefore_;
    m.cpuPercent = 100 * (processSeconds() - cpuBefore_) / m.seconds;
    return m;
  }

 private:
  const std::atomic<int>& frames_;
  int framesBefore_;
  double cpuBefore_;
  QElapsedTimer wall_;
};

// Until the caret's blink stops: the application's cursor flash time turns
// 0 once the host's blink timeout has passed without input (at once when it
// has already). Throws past a bound that only a hang reaches.
void waitForTheBlinkToStop() {
  QStyleHints* hints = QGuiApplication::styleHints();
  if (hints->cursorFlashTime() == 0) return;
  QEventLoop loop;
  QObject::connect(hints, &QStyleHints::cursorFlashTimeChanged, &loop, [&](int flashTime) {
    if (flashTime == 0) loop.quit();
  });
  QTimer::singleShot(kBlinkBoundMs, &loop, [&] { loop.exit(1); });
  if (loop.exec() != 0) {
    throw std::runtime_error("the caret still blinked " + std::to_string(kBlinkBoundMs / 1000) + " s on");
  }
}

// What a child run shows: the screen ("conversation", or "empty" for the
// floor), the earlier messages before the fixture's, and whether a reply
// streams into another conversation while the screen rests.
struct Run {
  std::string screen;
  int older = 0;
  bool stream = false;
  std::string value() const { return screen + ":" + std::to_string(older) + (stream ? ":stream" : ""); }
  static Run of(const std::string& value) {
    const std::size_t colon = value.find(':');
    return Run{value.substr(0, colon), std::stoi(value.substr(colon + 1)), value.ends_with(":stream")};
  }
};

// The host of the fixture "permissions", which the screen shows, and the
// conversation of it that the reply streams into.
constexpr const char* kStreamHost = "host-2";
constexpr const char* kStreamAgent = "agent-elsewhere";
constexpr int kStreamStepMs = 20;

// A reply streamed into the other conversation, a word more a step, each
// change handed to the thread store without waiting for the one before.
class StreamElsewhere {
 public:
  explicit StreamElsewhere(ui::testing::ViewsHost& host) : host_(host) {
    domain::AgentSummary agent;
    agent.id = kStreamAgent;
    agent.hostID = kStreamHost;
    agent.title = "Another conversation";
    write(domain::change::AgentsChanged{{agent}});
    reply_.id = "elsewhere-reply";
    reply_.agentID = kStreamAgent;
    reply_.role = domain::MessageRole::agent;
    reply_.state = domain::MessageState::streaming;
    reply_.createdAt = support::Date::fromUnixSeconds(1767312000.0);
    reply_.position = domain::TranscriptCoordinate{"elsewhere", 1};
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      text_ += "word ";
      reply_.parts = {domain::MessagePart::text(text_)};
      write(domain::change::MessagesUpserted{{reply_}, domain::MessageSource::live});
    });
    timer_.setTimerType(Qt::PreciseTimer);
  }
  void start() { timer_.start(kStreamStepMs); }
  void stop() { timer_.stop(); }

 private:
  void write(domain::TolmChange change) {
    support::spawn(host_.tasks().main, [store = &host_.threadStore(), change = std::move(change)]() -> support::Task<void> {
      co_await store->ingest(change, kStreamHost);
    });
  }

  ui::testing::ViewsHost& host_;
  domain::ChatMessage reply_;
  std::string text_;
  QTimer timer_;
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

// The run's screen opened over the fixtures, settled, and left alone while
// its caret blinks and once it stands still.
Rest idle(const Run& run) {
  displayApplication();
  if (QGuiApplication::styleHints()->cursorFlashTime() == 0) {
    throw std::runtime_error("the platform's caret does not blink");
  }
  const std::filesystem::path root = fixtureCopy(run.older);
  ::setenv("VARN_SOURCE_DIR", root.c_str(), 1);
  Rest out;
  {
    const ui::testing::ViewsScreenRegistry registry = ui::testing::allScreens();
    const ui::testing::ViewsScreen empty{"empty", "nothing", 560, 820,
                                         ui::testing::ViewsScreenQml(QUrl::fromLocalFile(
                                             QString::fromStdString((root / "Empty.qml").string())))};
    const ui::testing::ViewsScreen* screen = run.screen == "empty" ? &empty : registry.find(run.screen);
    if (!screen) throw std::runtime_error("no screen " + run.screen);
    ui::testing::ViewsHost host(ui::testing::ViewsHostOptions{});
    std::optional<StreamElsewhere> elsewhere;
    if (run.stream) elsewhere.emplace(host);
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
    const Stretch blink(frames);
    waitForTheBlinkToStop();
    runFor(kStopMs);
    out.blink = blink.take();
    if (elsewhere) elsewhere->start();
    const Stretch still(frames);
    runFor(kMeasuredMs);
    out.still = still.take();
    if (elsewhere) elsewhere->stop();
    QObject::disconnect(counted);
    if (QGuiApplication::styleHints()->cursorFlashTime() != 0) throw std::runtime_error("the caret blinked again");
  }
  std::filesystem::remove_all(root);
  return out;
}

Rest childRun(const Run& run) {
  const std::string text = ui::bench::childRunOutput(kChildVariable, run.value(), "^IdleChild/");
  Rest r;
  const std::size_t at = text.find("idle ");
  if (at == std::string::npos ||
      std::sscanf(text.c_str() + at, "idle %lf %lf %lf %lf %lf %lf", &r.blink.frames, &r.blink.seconds,
                  &r.blink.cpuPercent, &r.still.frames, &r.still.seconds, &r.still.cpuPercent) != 6) {
    throw std::runtime_error("the child run for " + run.value() + " failed: " + text);
  }
  return r;
}

// A child run is this program with `kChildVariable` naming its run
// ("conversation:2998") and only this benchmark picked: it shows the
// screen, writes what it measured and ends at once.
void IdleChild(benchmark::State&) {
  ui::bench::childRunDone([] {
    const Rest r = idle(Run::of(std::getenv(kChildVariable)));
    std::printf("idle %.0f %.3f %.3f %.0f %.3f %.3f\n", r.blink.frames, r.blink.seconds, r.blink.cpuPercent,
                r.still.frames, r.still.seconds, r.still.cpuPercent);
  });
}
const bool kChild = std::getenv(kChildVariable) &&
                    benchmark::RegisterBenchmark("IdleChild", IdleChild)->Iterations(1) != nullptr;

void IdleScreen(benchmark::State& state, int older, bool stream) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs an X display: run under scripts/with-xvfb");
    return;
  }
  std::vector<double> frames;
  std::vector<double> cpu;
  std::vector<double> floorCpu;
  std::vector<double> blinkFrames;
  std::vector<double> blinkSeconds;
  std::vector<double> blinkCpu;
  for (auto _ : state) {
    const Rest screen = childRun({"conversation", older, stream});
    const Rest floor = childRun({"empty", older, stream});
    frames.push_back(screen.still.frames);
    cpu.push_back(screen.still.cpuPercent);
    floorCpu.push_back(floor.still.cpuPercent);
    blinkFrames.push_back(screen.blink.frames);
    blinkSeconds.push_back(screen.blink.seconds);
    blinkCpu.push_back(screen.blink.cpuPercent);
  }
  state.counters["frames"] = median(frames);
  state.counters["cpu_pct"] = median(cpu);
  state.counters["floor_cpu_pct"] = median(floorCpu);
  state.counters["x_floor"] = median(floorCpu) > 0 ? median(cpu) / median(floorCpu) : 0;
  state.counters["blink_frames"] = median(blinkFrames);
  state.counters["blink_s"] = median(blinkSeconds);
  state.counters["blink_cpu_pct"] = median(blinkCpu);
}
BENCHMARK_CAPTURE(IdleScreen, conversation, 0, false)->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(IdleScreen, conversation_3000, 2998, false)->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(IdleScreen, stream_elsewhere, 0, true)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace idle_screen_bench
