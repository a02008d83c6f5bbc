// A conversation's git diff against the git runs it stands on, measured in
// the same loop ("ratio" counter, ours / floor; "floor_us" per iteration):
//
//   BM_DiffSummary/<changed>   the summary of a repository with <changed>
//                              changed tracked files and 10 untracked ones,
//                              against the same git commands run bare one
//                              after another (probe, git directories,
//                              origin's HEAD, HEAD, numstat, untracked
//                              listing) and reading the untracked files
//   BM_DiffFile                one tracked file's patch of about 190,000
//                              bytes (1,950 lines replaced), against the same
//                              commands and that file's diff run bare
//
// Ours adds the agent list, the gate on the working directory, parsing,
// sorting and encoding, and runs the two listings side by side. Targets: at
// most 1.1 for summaries; at most 1.2 for the file, where writing the reply's
// 190,000 bytes of JSON (support's writer, byte by byte with UTF-8 checks)
// is most of the difference.
//
//   bench_connector --benchmark_filter=Diff
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "bench/git_bench_support.h"
#include "connector/git_diff/conversation_git_diff.h"
#include "domain/agent_summary.h"
#include "git/local_git_executor.h"

namespace connector_git_diff_bench {

namespace git = varn::git;
namespace domain = varn::domain;
namespace Diff = varn::connector::ConversationGitDiff;
namespace Codec = varn::connector::DataPlaneCodec;
using namespace varn::bench_git;

std::vector<std::string> words(const git::GitCommand& command) {
  return git::GitCommandArgv::split(command.render().command);
}

// A scratch repository: `changed` committed files of `linesPerFile` lines,
// each then given one more line (or, `rewritten`, every line replaced), and
// 10 untracked files.
struct ChangedRepository {
  ChangedRepository(int changed, int linesPerFile, bool rewritten) {
    std::string pattern = (std::filesystem::temp_directory_path() / "varn-diff-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir = std::filesystem::canonical(pattern).string();
    const std::string git = "git -c user.name=b -c user.email=b@b -C '" + dir + "' ";
    sh("git init -q -b main '" + dir + "'");
    std::string body;
    for (int l = 0; l < linesPerFile; ++l) body += "a line of source text that the agent may change\n";
    for (int i = 0; i < changed; ++i) std::ofstream(dir + "/file" + std::to_string(i) + ".txt") << body;
    sh(git + "add -A && " + git + "commit -q -m base");
    std::string after = body + "more\n";
    if (rewritten) {
      after.clear();
      for (int l = 0; l < linesPerFile; ++l) after += "another line that replaces the one before it\n";
    }
    for (int i = 0; i < changed; ++i) std::ofstream(dir + "/file" + std::to_string(i) + ".txt") << after;
    for (int i = 0; i < 10; ++i) std::ofstream(dir + "/new" + std::to_string(i) + ".txt") << body;
    head = bareGit({"rev-parse", "HEAD"}, dir).substr(0, 40);
  }
  ~ChangedRepository() { std::filesystem::remove_all(dir); }

  // The bare runs a request of either kind makes before its answer.
  void listBare() const {
    benchmark::DoNotOptimize(bareGit(words(git::GitCommand::probe()), dir));
    benchmark::DoNotOptimize(bareGit({"rev-parse", "--path-format=absolute", "--git-dir", "--git-common-dir"}, dir));
    benchmark::DoNotOptimize(bareGit(words(git::GitCommand::resolveOriginHead()), dir));
    benchmark::DoNotOptimize(bareGit(words(git::GitCommand::headExists()), dir));
    benchmark::DoNotOptimize(
        bareGit({"diff", "--no-ext-diff", "--no-textconv", "--no-relative", "--numstat", head, "--"}, dir));
    benchmark::DoNotOptimize(bareGit({"ls-files", "--others", "--exclude-standard", "-z"}, dir));
  }

  std::string dir;
  std::string head;
};

// Asks for `query` about the one conversation, whose project is `dir`.
Diff::Reply ask(boost::asio::io_context& ioc, const std::string& dir, Codec::GitDiffQuery query) {
  Diff::AgentSummaries agents = [dir]() -> support::Task<std::vector<domain::AgentSummary>> {
    domain::AgentSummary agent;
    agent.id = "a";
    agent.projectDirectory = dir;
    co_return std::vector<domain::AgentSummary>{agent};
  };
  const auto operation = *support::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
  return runTask(ioc, Diff::reply(std::move(query), "a", operation, std::move(agents), [] { return true; },
                                  Diff::GitProgram::standard()));
}

void BM_DiffSummary(benchmark::State& state) {
  const ChangedRepository repo(static_cast<int>(state.range(0)), 20, false);
  boost::asio::io_context ioc;
  double ours = 0, floor = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    repo.listBare();
    for (int i = 0; i < 10; ++i) {
      std::ifstream in(repo.dir + "/new" + std::to_string(i) + ".txt");
      benchmark::DoNotOptimize(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    const auto b = Clock::now();
    const Diff::Reply reply = ask(ioc, repo.dir, Codec::git_diff_query::Summary{});
    const auto c = Clock::now();
    if (!std::holds_alternative<varn::connector::GitReplyBlocks::Blocks>(reply)) state.SkipWithError("no summary");
    floor += seconds(b - a);
    ours += seconds(c - b);
  }
  report(state, ours, floor);
}
BENCHMARK(BM_DiffSummary)->Arg(10)->Arg(500)->Arg(990)->Unit(benchmark::kMillisecond);

void BM_DiffFile(benchmark::State& state) {
  const ChangedRepository repo(1, 1950, true);
  boost::asio::io_context ioc;
  double ours = 0, floor = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    repo.listBare();
    benchmark::DoNotOptimize(
        bareGit({"diff", "--no-ext-diff", "--no-textconv", "--no-relative", repo.head, "--", ":/file0.txt"}, repo.dir));
    const auto b = Clock::now();
    const Diff::Reply reply = ask(ioc, repo.dir, Codec::git_diff_query::File{"file0.txt"});
    const auto c = Clock::now();
    if (!std::holds_alternative<varn::connector::GitReplyBlocks::Blocks>(reply)) state.SkipWithError("no patch");
    floor += seconds(b - a);
    ours += seconds(c - b);
  }
  report(state, ours, floor);
}
BENCHMARK(BM_DiffFile)->Unit(benchmark::kMillisecond);

}  // namespace connector_git_diff_bench
