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
//   - Visits/search_open_home: the views host program (its release build,
//     560x820 under the run's X display) driven through its automation
//     channel as a user's day drives it: a search on home ("tests"), a
//     conversation opened from its result, home again; 1,000 such visits.
//     Its resident memory after the 100th and the 1,000th visit, the host
//     rested a second (rss_100_mb, rss_1000_mb) and the growth between
//     (growth_mb, kb_a_visit), and the same of its own pages, the mapped
//     files' aside (own_100_mb, own_1000_mb, own_growth_mb: goal at most 5;
//     own_kb_a_visit), against the same host answering as many state dumps
//     (five a visit) on home (floor_growth_mb, own_floor_growth_mb); the
//     visits with a request turned away (refused: none, since the driver
//     waits after each opening until the state shows the screen asked
//     for, its state dumps among a visit's requests); the files left in the
//     control directory at the end (files_left: the channel's answers kept,
//     at most 256, and its audit file).
//   - Visits/home_again: the same with home made again alone, 1,000 times
//     (its floor a state dump a visit).
//
// Left out: the opening's screens (HostOpening opens none), the fixtures'
// decoding (in both runs); the channel's rate (600 requests a minute: a
// request it turns away goes again once its window has moved on).
//
//   scripts/with-xvfb bench_views_host_day --benchmark_filter=HostOpening
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/json_library.h"
#include "ui/bench/view_bench.h"
#include "ui/testing/views_host.h"

extern char** environ;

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

// --- visits through the automation channel ---------------------------------------

// The views host program started on home with a control directory of its
// own, and driven through it.
class DrivenHost {
 public:
  DrivenHost() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varn-host-day-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    folder_ = pattern;
    control_ = folder_ / "control";
    std::vector<std::string> arguments{VARN_VIEWS_HOST, "--screen", "home", "--size", "560x820",
                                       "--control-directory", control_.string()};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("the host did not start");
    }
    waitFor([&] { return std::filesystem::is_directory(control_); }, "the host's control directory");
  }
  ~DrivenHost() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  DrivenHost(const DrivenHost&) = delete;
  DrivenHost& operator=(const DrivenHost&) = delete;

  // Writes the request, waits until the host has taken it and reads its
  // answer; one the rate turned away goes again, the same, a second later.
  // False when the host refused it otherwise.
  bool send(const std::string& action, const nlohmann::json& params = nlohmann::json::object()) {
    const nlohmann::json answer = exchange(action, params);
    return answer.contains("route") || answer.value("ok", false);
  }
  // Waits until the state document's route shows `page` ("home", "thread"):
  // a screen asked for opens after the answer, and a request the host reads
  // before that meets the screen going. False when it does not within the
  // bound (a hang).
  bool reach(const std::string& page) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      const nlohmann::json state = exchange("dumpState");
      if (state.contains("route") && state["route"].value("page", "") == page) return true;
    }
    return false;
  }

  // The host's resident memory in MB once it has rested a second (a screen
  // that went is gone, the next not begun): the median of five looks, a
  // fifth of a second apart, of all it has resident and of its own pages.
  struct Resident {
    double all = 0;
    double own = 0;
  };
  Resident rested() const {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<double> all;
    std::vector<double> own;
    for (int look = 0; look < 5; ++look) {
      const Resident now = resident();
      all.push_back(now.all);
      own.push_back(now.own);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return {median(all), median(own)};
  }
  // The host's resident memory in MB: all of it (VmRSS), and its own pages
  // (RssAnon and RssShmem: its heap, its threads' arenas and stacks, the
  // script engine's); the rest, the pages of the files it maps (its
  // libraries, fonts, data), the system reads in and drops as memory is
  // short for the whole machine, whatever the host does.
  Resident resident() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    Resident out;
    bool read = false;
    for (std::string line; std::getline(status, line);) {
      const auto kb = [&](std::size_t at) { return std::stod(line.substr(at)) / 1024.0; };
      if (line.starts_with("VmRSS:")) {
        out.all = kb(6);
        read = true;
      } else if (line.starts_with("RssAnon:")) {
        out.own += kb(8);
      } else if (line.starts_with("RssShmem:")) {
        out.own += kb(9);
      }
    }
    if (!read) throw std::runtime_error("the host is gone");
    return out;
  }
  std::size_t filesLeft() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(control_)) ++n;
    return n;
  }

 private:
  // The answer to the request: its result, or a state dump's document
  // (empty when there is none).
  nlohmann::json exchange(const std::string& action, const nlohmann::json& params = nlohmann::json::object()) {
    const std::string key = "v" + std::to_string(++sent_);
    const nlohmann::json request = {
        {"schema", "varn.semantic-action/v1"}, {"idempotencyKey", key}, {"action", action}, {"params", params}};
    for (;;) {
      const std::filesystem::path part = control_ / "request.json.part";
      std::ofstream(part) << request.dump();
      std::filesystem::rename(part, control_ / "request.json");
      waitFor([&] { return !std::filesystem::exists(control_ / "request.json"); }, "the host to take " + key);
      const std::string suffix = "-" + key + ".json";
      bool limited = false;
      for (const auto& entry : std::filesystem::directory_iterator(control_)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(suffix)) continue;
        const nlohmann::json answer = nlohmann::json::parse(std::ifstream(entry.path()));
        if (name.starts_with("state-")) return answer;
        if (!name.starts_with("result-")) continue;
        if (answer.value("ok", false)) return answer;
        limited = answer.contains("failure") && answer["failure"].value("code", "") == "rate_limited";
        // Taken: the refusal of a request sent again must not be read twice.
        std::filesystem::remove(entry.path());
        if (!limited) return answer;
        break;
      }
      if (!limited) return nlohmann::json::object();
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }

  // Only a hang waits out the bound.
  void waitFor(const std::function<bool()>& done, const std::string& what) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) throw std::runtime_error("the host ended waiting for " + what);
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no " + what + " in 120 s");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::filesystem::path folder_;
  std::filesystem::path control_;
  pid_t pid_ = 0;
  std::int64_t sent_ = 0;
};

constexpr int kVisits = 1000;
constexpr int kSettledVisits = 100;

struct Drift {
  DrivenHost::Resident at100;
  DrivenHost::Resident at1000;
  double files = 0;
  double refused = 0;
};

// A visit of each kind ("search_open_home", "home_again", or "floor":
// `dumps` state dumps), `kVisits` of them.
Drift visits(const std::string& kind, int dumps = 0) {
  DrivenHost host;
  Drift drift;
  for (int visit = 1; visit <= kVisits; ++visit) {
    bool ok = true;
    if (kind == "search_open_home") {
      ok = host.send("refreshHome", {{"query", "tests"}}) && ok;
      ok = host.send("openConversation", {{"agentId", "agent-changes"}}) && host.reach("thread") && ok;
      ok = host.send("navigate", {{"screen", "home"}}) && host.reach("home") && ok;
    } else if (kind == "home_again") {
      ok = host.send("navigate", {{"screen", "home"}});
    } else {
      for (int i = 0; i < dumps; ++i) ok = host.send("dumpState") && ok;
    }
    drift.refused += ok ? 0 : 1;
    if (visit == kSettledVisits) drift.at100 = host.rested();
  }
  drift.at1000 = host.rested();
  drift.files = static_cast<double>(host.filesLeft());
  return drift;
}

// `requests`: a visit's requests, which the floor's visit dumps the state as
// often.
void Visits(benchmark::State& state, const std::string& kind, int requests) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs an X display: run under scripts/with-xvfb");
    return;
  }
  std::vector<double> at100, at1000, growth, floorGrowth, own100, own1000, ownGrowth, ownFloorGrowth, files, refused;
  for (auto _ : state) {
    const Drift shown = visits(kind);
    const Drift floor = visits("floor", requests);
    at100.push_back(shown.at100.all);
    at1000.push_back(shown.at1000.all);
    growth.push_back(shown.at1000.all - shown.at100.all);
    floorGrowth.push_back(floor.at1000.all - floor.at100.all);
    own100.push_back(shown.at100.own);
    own1000.push_back(shown.at1000.own);
    ownGrowth.push_back(shown.at1000.own - shown.at100.own);
    ownFloorGrowth.push_back(floor.at1000.own - floor.at100.own);
    files.push_back(shown.files);
    refused.push_back(shown.refused);
  }
  state.counters["rss_100_mb"] = median(at100);
  state.counters["rss_1000_mb"] = median(at1000);
  state.counters["growth_mb"] = median(growth);
  state.counters["kb_a_visit"] = median(growth) * 1024.0 / (kVisits - kSettledVisits);
  state.counters["floor_growth_mb"] = median(floorGrowth);
  state.counters["own_100_mb"] = median(own100);
  state.counters["own_1000_mb"] = median(own1000);
  state.counters["own_growth_mb"] = median(ownGrowth);
  state.counters["own_kb_a_visit"] = median(ownGrowth) * 1024.0 / (kVisits - kSettledVisits);
  state.counters["own_floor_growth_mb"] = median(ownFloorGrowth);
  state.counters["files_left"] = median(files);
  state.counters["refused"] = median(refused);
}
BENCHMARK_CAPTURE(Visits, search_open_home, std::string("search_open_home"), 5)->Iterations(2)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Visits, home_again, std::string("home_again"), 1)->Iterations(2)->Unit(benchmark::kSecond);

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
