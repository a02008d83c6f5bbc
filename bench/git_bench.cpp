// Git services against the bare commands they stand on, measured in the same
// loop so the overhead reads as a ratio ("ratio" counter, ours / floor):
//
//   - Runner: "git --version" through the process runner (pipes, pidfd on the
//     event loop, process group, time-out) against posix_spawn, reading the
//     output to end of file, and waitpid. Target: at most 1.1.
//   - Parse: numstat (1,000 and 100,000 changed files), the branch listing
//     (5,000 branches) and a file diff of about 200,000 bytes, parsed after
//     the bare git run that printed them (spawned, read to end of file).
//     "added" is the parse time over the run's time. Target: at most 0.05,
//     and ns_per_line flat from 1,000 to 100,000 lines. (The repositories are
//     made on first use; the one of 100,000 files takes a few seconds.)
//   - Facts and Load: git facts of a directory and the branch catalog load,
//     through the local executor, against their git commands run bare one
//     after another, at 10, 500 and 5,000 branches, loose and packed. Target:
//     at most 1.1.
//
//   bench_git --benchmark_filter='Runner|Parse|Facts|Load'
//
// Where the listing parse's time went (5,000 packed branches, release build):
// about 160 ns a line for the parse (two allocations a line: the full name and
// the 40-digit object name as strings; a third of it a byte-by-byte line count
// that -O2 does not vectorise) and about 170 ns more for `rows()`, nearly all
// page faults: the catalog's records and the rows together held about 1.3 MB,
// above glibc's trim threshold, so each call gave the heap's top back and
// faulted it in again. Now the object name is a 20/32-byte value
// (GitObjectID, decoded eight digits a word), lines are counted with memchr,
// and the facts read the listing straight into its rows (parseRows) without
// the per-branch records; the rows' room is reserved from the text's size
// (no counting pass), and an object name's end and empty fields are found
// without a search. Loaded machine, alternating binaries: "added"
// 0.17-0.20 -> 0.053-0.057, ns_per_line 300-320 -> 86-93; the parse alone
// (BM_ParseListingAlone) 168 -> 77 ns a line. Then the rows built where they
// stay (no side list of which lines are remote; the rare listing with a local
// line after remote ones is reordered by the rows' own names) and the fields
// cut as views without a checked substr each: best of 12 alternated runs
// under load 10-16, the parse alone 76.8 -> 72.0 ns a line (medians 82 -> 74),
// "added" 0.040-0.055 -> 0.039-0.050; instructions per line (callgrind)
// 721 -> 671, of which about 40% is the two names' strings (one heap block
// for the full name) that GitBranchRow holds.
//
// Then the listing read in one pass, 64 bytes at a time (SSE2 compares),
// visiting only its tabs and newlines (a search per field and another per
// line end were about a third of the parse); each row made in its place in
// the vector; and GitBranchRow holding the full name only, its short name
// read from it: 40-byte rows instead of 72, and the rows are most of what the
// parse writes, into a cache the git run has just emptied. Best and median of
// 8 alternated runs (load 1-3): the parse alone 78.9 and 79.2 -> 47.8 and
// 48.4 ns a line; "added" 0.047 and 0.049 -> 0.028 and 0.028; ns_per_line
// after the run 85 and 96 -> 51 and 55. Instructions per line (callgrind,
// the parse without the rows' release) 699 -> 424, of which the full name's
// heap block is about 150. The file diff counts its lines with memchr too
// (std::count is a byte loop at -O2): "added" 0.045-0.052 -> 0.011, 43 -> 10
// ns a line. Numstat, unchanged: "added" 0.006 at 1,000 files and 0.011 at
// 100,000; ns_per_line 240 and 340 (medians). The figures above are at -O2;
// the default release build (-O3), 6 alternated runs: the listing's "added"
// 0.073-0.078 -> 0.029-0.033 (median 0.030), the file diff's 0.015 -> 0.010.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include "bench/git_bench_support.h"
#include "git/git_branch_checks.h"
#include "git/git_facts.h"
#include "git/git_parsers.h"
#include "git/local_git_executor.h"
#include "git/process_runner.h"
#include "support/task_handle.h"

namespace git_bench {

namespace git = varn::git;
using namespace varn::bench_git;



// --- the runner ---------------------------------------------------------------------------

void BM_RunnerGitVersion(benchmark::State& state) {
  boost::asio::io_context ioc;
  auto clock = support::systemClock();
  double ours = 0, floor = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    benchmark::DoNotOptimize(bareGit({"--version"}, "/"));
    const auto b = Clock::now();
    git::ProcessSpec spec;
    spec.program = "/usr/bin/git";
    spec.arguments = kPrefix;
    spec.arguments.push_back("--version");
    spec.environment = kEnvironment;
    spec.timeout = std::chrono::seconds(10);
    benchmark::DoNotOptimize(runTask(ioc, git::runProcess(std::move(spec), *clock)));
    const auto c = Clock::now();
    floor += seconds(b - a);
    ours += seconds(c - b);
  }
  report(state, ours, floor);
}
BENCHMARK(BM_RunnerGitVersion)->Unit(benchmark::kMicrosecond);


// --- parsers after the git run that printed their input --------------------------------------

// A repository whose second commit adds `files` files of `linesPerFile` lines
// each; answers the range "<first>..HEAD".
std::string changedRepository(const std::string& name, int files, int linesPerFile) {
  const std::string dir = repositories().root + "/" + name;
  const std::string git = "git -c user.name=b -c user.email=b@b -C '" + dir + "' ";
  if (!std::filesystem::exists(dir)) {
    sh("git init -q -b main '" + dir + "' && " + git + "commit -q --allow-empty -m base");
    std::string body;
    for (int l = 0; l < linesPerFile; ++l) body += "a line of changed source text, forty-nine bytes\n";
    for (int i = 0; i < files; ++i) {
      const std::string folder = dir + "/src/module" + std::to_string(i / 100);
      std::filesystem::create_directories(folder);
      std::ofstream(folder + "/file" + std::to_string(i) + ".cpp") << body;
    }
    sh(git + "add -A && " + git + "commit -q -m change");
  }
  return bareGit({"rev-parse", "HEAD~1"}, dir).substr(0, 40) + "..HEAD";
}

template <class Parse>
void parseAfterRun(benchmark::State& state, const std::vector<std::string>& arguments, const std::string& repo,
                   Parse parse) {
  double run = 0, parsed = 0;
  std::int64_t lines = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    const std::string printed = bareGit(arguments, repo);
    const auto b = Clock::now();
    parse(printed);
    const auto c = Clock::now();
    run += seconds(b - a);
    parsed += seconds(c - b);
    lines = static_cast<std::int64_t>(std::count(printed.begin(), printed.end(), '\n'));
  }
  state.counters["added"] = parsed / run;
  state.counters["ns_per_line"] = parsed / static_cast<double>(state.iterations()) / static_cast<double>(lines) * 1e9;
}

void BM_ParseNumstat(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const std::string repo = repositories().root + "/numstat" + std::to_string(files);
  const std::string range = changedRepository("numstat" + std::to_string(files), files, 1);
  parseAfterRun(state, {"diff", "--no-ext-diff", "--no-textconv", "--no-relative", "--numstat", range}, repo,
                [](const std::string& out) { benchmark::DoNotOptimize(git::GitDiffParsing::parseNumstat(out)); });
}
BENCHMARK(BM_ParseNumstat)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ParseListing(benchmark::State& state) {
  const std::string& repo = repositories().repository(static_cast<int>(state.range(0)), true);
  parseAfterRun(state, kListing, repo, [](const std::string& out) {
    benchmark::DoNotOptimize(git::GitBranchCatalog::parseRows(out, 0, INT64_MAX));  // as the git facts read it
  });
}
BENCHMARK(BM_ParseListing)->Arg(5000)->Unit(benchmark::kMillisecond);

// The listing parse alone, on one printed listing in a loop: where its time
// per line goes without the git run around it.
void BM_ParseListingAlone(benchmark::State& state) {
  const std::string& repo = repositories().repository(static_cast<int>(state.range(0)), true);
  const std::string printed = bareGit(kListing, repo);
  for (auto _ : state) benchmark::DoNotOptimize(git::GitBranchCatalog::parseRows(printed, 0, INT64_MAX));
  state.counters["ns_per_line"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(state.range(0)) * 1e-9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseListingAlone)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_ParseFileDiff(benchmark::State& state) {
  // One new file of 3,900 lines: a diff just under 200,000 bytes.
  const std::string repo = repositories().root + "/filediff";
  const std::string range = changedRepository("filediff", 1, 3900);
  parseAfterRun(state, {"diff", "--no-ext-diff", "--no-textconv", "--no-relative", range, "--", ":/src/module0/file0.cpp"},
                repo, [](const std::string& out) {
                  benchmark::DoNotOptimize(git::GitDiffParsing::parseDiffUnified(out, "x", 200000, 5000));
                });
}
BENCHMARK(BM_ParseFileDiff)->Unit(benchmark::kMillisecond);

// --- git facts and the branch catalog load ----------------------------------------------------

void BM_Facts(benchmark::State& state) {
  const std::string& repo = repositories().repository(static_cast<int>(state.range(0)), state.range(1) != 0);
  boost::asio::io_context ioc;
  const auto executor = std::make_shared<git::LocalGitExecutor>("/usr/bin/git", std::vector{repo});
  const git::GitFactsService service([repo](std::string_view) { return std::set<std::string>{repo}; }, executor);
  double ours = 0, floor = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    benchmark::DoNotOptimize(bareGit(kProbe, repo));
    benchmark::DoNotOptimize(bareGit(kCurrent, repo));
    benchmark::DoNotOptimize(bareGit(kListing, repo));
    const auto b = Clock::now();
    benchmark::DoNotOptimize(runTask(ioc, service.facts("paseo", "", repo)));
    const auto c = Clock::now();
    floor += seconds(b - a);
    ours += seconds(c - b);
  }
  report(state, ours, floor);
}
BENCHMARK(BM_Facts)->ArgsProduct({{10, 500, 5000}, {0, 1}})->ArgNames({"branches", "packed"})->Unit(
    benchmark::kMillisecond);

void BM_Load(benchmark::State& state) {
  const std::string& repo = repositories().repository(static_cast<int>(state.range(0)), state.range(1) != 0);
  boost::asio::io_context ioc;
  const git::LocalGitExecutor executor("/usr/bin/git", {repo});
  double ours = 0, floor = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    benchmark::DoNotOptimize(bareGit(kProbe, repo));
    benchmark::DoNotOptimize(bareGit(kListing, repo));
    const auto b = Clock::now();
    benchmark::DoNotOptimize(runTask(ioc, git::GitBranchCatalogQuery::load(repo, executor)));
    const auto c = Clock::now();
    floor += seconds(b - a);
    ours += seconds(c - b);
  }
  report(state, ours, floor);
}
BENCHMARK(BM_Load)->ArgsProduct({{10, 500, 5000}, {0, 1}})->ArgNames({"branches", "packed"})->Unit(
    benchmark::kMillisecond);

}  // namespace git_bench
