#pragma once
// What the view benchmarks share: the application that draws offscreen with
// the software scene graph, the GUI thread's CPU time, and rounds of a large
// and a small case taken in turn, reported by their medians.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickWindow>

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "domain/chat_message.h"
#include "support/clock.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/conversation_services.h"
#include "ui/theme/theme_object.h"

extern char** environ;

namespace varn::ui::bench {

// This program run again with `variable` set to `value` and only the
// benchmarks `filter` picks (a child run, so neither run inherits the
// other's heap or caches); what it wrote to its output. Throws when it did
// not start or did not end well.
// A child run's work: `measure` writes what it measured to the output (or
// its error, when it throws), and the program ends at once.
template <class Measure>
[[noreturn]] void childRunDone(Measure measure) {
  int code = 0;
  try {
    measure();
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
    code = 1;
  }
  std::fflush(stdout);
  std::_Exit(code);
}

inline std::string childRunOutput(const std::string& variable, const std::string& value, const std::string& filter) {
  std::string setting = variable + "=" + value;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(setting.data());
  env.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char self[] = "/proc/self/exe";
  std::string filterFlag = "--benchmark_filter=" + filter;
  char* argv[] = {self, filterFlag.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    throw std::runtime_error("the child run did not start");
  }
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the child run for " + setting + " failed: " + text);
  }
  return text;
}

// Set in a run (a child run, usually) that draws in a real window on the
// X display `DISPLAY` names, with Qt's own scene graph and render loop.
inline constexpr const char* kRealWindowVariable = "VARN_VIEW_BENCH_REAL_WINDOW";

// The one application of the program, offscreen and software-drawn (on
// the X display with `kRealWindowVariable` set), the bundle of the build
// tree unless one is named.
inline QGuiApplication& offscreenApplication() {
  static int argc = 1;
  static char name[] = "view_bench";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = [] {
    if (qEnvironmentVariableIsSet(kRealWindowVariable)) {
      qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
      qputenv("QT_QPA_PLATFORM", "offscreen");
      qputenv("QT_QUICK_BACKEND", "software");
    }
    if (qEnvironmentVariableIsEmpty("VARN_UI_BUNDLE_DIR")) qputenv("VARN_UI_BUNDLE_DIR", VARN_UI_BUNDLE_BUILD_DIR);
    return new QGuiApplication(argc, argv);
  }();
  return *app;
}

// What the conversation views run on: an executor polled by the benchmark,
// the system clock, the theme and the environment over them, with no
// pasteboard and no link opener.
struct ConversationViews {
  QGuiApplication& app = offscreenApplication();  // before any Qt object
  boost::asio::io_context ioc;
  std::shared_ptr<support::Clock> clock = support::systemClock();
  ThemeObject theme;
  ConversationEnvironment environment{
      makeConversationServices(ioc.get_executor(), clock, [](const std::string&) {}, [](const std::string&) {}),
      theme};
};

// Message `i` of a conversation of agent "a1" whose questions (the even
// ones) and answers take turns, one turn a pair, done, `text` its one part.
inline domain::ChatMessage alternatingMessage(int i, std::string text) {
  domain::ChatMessage m;
  m.id = "m" + std::to_string(i);
  m.agentID = "a1";
  m.role = i % 2 == 0 ? domain::MessageRole::user : domain::MessageRole::agent;
  m.turnID = "t" + std::to_string(i / 2);
  m.parts = {domain::MessagePart::text(std::move(text))};
  m.state = domain::MessageState::done;
  m.createdAt = support::Date{736214400.0 + i};
  m.position = domain::TranscriptCoordinate{"s", i};
  return m;
}

inline constexpr const char* kTimelineWindowQml =
    "import QtQuick\nimport QtQuick.Window\nimport Varn.Ui 1.0\nimport Varn.Conversation 1.0\n"
    "Window { visible: true; width: 600; height: 800; color: Theme.windowBackground\n"
    "  TimelineList { anchors.fill: parent; timeline: timelineView } }";

// A 600 by 800 window of `engine` holding the timeline list over the
// context's "timelineView".
inline QQuickWindow* timelineWindow(QQmlApplicationEngine& engine) {
  engine.loadData(kTimelineWindowQml);
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
  if (!window) throw std::runtime_error("the timeline did not load");
  return window;
}

// The same window (or another of `qml` over the timeline) made in
// `context`, which names its "timelineView", so one engine can hold
// several; the caller deletes it.
inline QQuickWindow* timelineWindow(QQmlEngine& engine, QQmlContext& context, const char* qml = kTimelineWindowQml) {
  QQmlComponent component(&engine);
  component.setData(qml, QUrl());
  auto* window = qobject_cast<QQuickWindow*>(component.create(&context));
  if (!window) throw std::runtime_error("the timeline did not load: " + component.errorString().toStdString());
  return window;
}

// The calling thread's CPU time, in seconds.
inline double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// This process's resident memory and its peak, after handing what malloc
// keeps free back to the system.
struct Resident {
  double rss = 0;  // bytes
  double hwm = 0;  // the peak, bytes
};
inline Resident residentNow() {
  malloc_trim(0);
  Resident out;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      long kb = 0;
      if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) out.rss = static_cast<double>(kb) * 1024;
      if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) out.hwm = static_cast<double>(kb) * 1024;
    }
    std::fclose(status);
  }
  return out;
}

// A new temporary source tree holding a copy of the fixture folder `from`
// at ui/testing/fixtures (for VARN_SOURCE_DIR), its name after `prefix`.
inline std::filesystem::path fixtureTreeCopy(const std::filesystem::path& from, const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
  const std::filesystem::path root(pattern);
  const std::filesystem::path folder = root / "ui/testing/fixtures";
  std::filesystem::create_directories(folder);
  for (const auto& entry : std::filesystem::directory_iterator(from)) {
    std::filesystem::copy_file(entry.path(), folder / entry.path().filename());
  }
  return root;
}

// Line `i` of a C file's code.
inline std::string codeLine(int i) {
  return "    const int value_" + std::to_string(i) + " = compute(table[" + std::to_string(i % 97) +
         "], offset + " + std::to_string(i * 7 % 1000) + ");";
}

// A patch of one file of `hunks` hunks of 20 context, 20 removed and 20
// added lines (2,100 hunks: 10 MB, 130,000 lines).
inline std::string largeEditPatch(int hunks) {
  std::string patch = "diff --git a/src/table.c b/src/table.c\n--- a/src/table.c\n+++ b/src/table.c\n";
  for (int h = 0; h < hunks; ++h) {
    const int at = h * 60 + 1;
    patch += "@@ -" + std::to_string(at) + ",40 +" + std::to_string(at) + ",40 @@ static void fill(void)\n";
    for (int i = 0; i < 20; ++i) patch += " " + codeLine(at + i) + "\n";
    for (int i = 20; i < 40; ++i) patch += "-" + codeLine(at + i) + "\n";
    for (int i = 20; i < 40; ++i) patch += "+" + codeLine(at + i) + " // moved\n";
  }
  return patch;
}

inline double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + static_cast<long>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// One round of each case per iteration, in turn, each answering its time in
// seconds; the medians in milliseconds as `<name>_ms` and `<floor>_ms`, and
// their ratio as `x_<floor>`.
template <class Large, class Small>
void medianRatio(benchmark::State& state, const std::string& name, Large large, const std::string& floor,
                 Small small) {
  std::vector<double> atLarge;
  std::vector<double> atSmall;
  for (auto _ : state) {
    atLarge.push_back(large());
    atSmall.push_back(small());
  }
  state.counters[name + "_ms"] = median(atLarge) * 1e3;
  state.counters[floor + "_ms"] = median(atSmall) * 1e3;
  state.counters["x_" + floor] = median(atLarge) / median(atSmall);
}

}  // namespace varn::ui::bench
