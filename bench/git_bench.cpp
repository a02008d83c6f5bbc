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
