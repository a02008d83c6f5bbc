#include "connector/git_diff/conversation_git_diff.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "connector/model/data_plane_replies.h"
#include "domain/agent_summary.h"
#include "git/conversation_git_diff_patch.h"
#include "git/git_branch_checks.h"
#include "git/git_parsers.h"
#include "git/local_git_executor.h"
#include "support/error.h"
#include "support/task_handle.h"
#include "support/text.h"

namespace varn::connector::ConversationGitDiff {

namespace {

using Code = DataPlaneCodec::GitDiffFailureCode;
using Failure = pairing::BusinessOperationWire::Failure;
using Content = ConversationWorkspaceFiles::Content;
namespace Files = pairing::WorkspaceFilesWire;

// A reply document ready to send, a failure code to write as the document, or
// a failure without a document.
using Answer = std::variant<support::Bytes, Code, Failure>;

std::optional<std::string> projectDirectoryOf(const std::vector<domain::AgentSummary>& agents,
                                              const std::string& agentID) {
  for (const domain::AgentSummary& agent : agents) {
    if (agent.id == agentID) return agent.projectDirectory;
  }
  return std::nullopt;
}

// Stops a child and waits for its end, also when the calling task is being
// cancelled: a git run that a request started is killed and reaped before the
// request answers. How the child ended does not matter.
template <class T>
support::Task<void> stopAndWait(const support::ScopedTask<T>& task) {
  task.cancel();
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  if (cancelled) co_await boost::asio::this_coro::reset_cancellation_state();
  try {
    co_await task.value();
  } catch (...) {
    // Cancelled just above: only its end counts.
  }
}

// The paths of "ls-files -z": NUL-terminated, empty parts dropped.
std::vector<std::string> nulSeparated(std::string_view listing) {
  std::vector<std::string> paths;
  for (std::size_t start = 0; start < listing.size();) {
    std::size_t end = listing.find('\0', start);
    if (end == std::string_view::npos) end = listing.size();
    if (end > start) paths.emplace_back(listing.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

DataPlaneCodec::GitDiffFileContentWire fileWire(git::GitDiffFileContent content) {
  return {std::move(content.path), std::move(content.unifiedText), content.truncated};
}

DataPlaneCodec::GitDiffFileStatWire statWire(git::GitDiffFileStat stat) {
  return {std::move(stat.path), std::move(stat.renameFrom), stat.additions, stat.deletions, stat.isBinary,
          stat.viewable};
}

// The state of one request: what it asks, what it may do, and what it found.
class Request {
 public:
  Request(DataPlaneCodec::GitDiffQuery query, std::string agentID, support::Uuid operation, AgentSummaries agents,
          StillWanted isCurrent, GitProgram program)
      : query_(std::move(query)),
        agentID_(std::move(agentID)),
        operationID_(operation.text()),
        agents_(std::move(agents)),
        isCurrent_(std::move(isCurrent)),
        program_(std::move(program)) {}

  const std::string& operationID() const { return operationID_; }

  // False once the caller no longer wants the answer or the task is cancelled.
  support::Task<bool> wanted() const {
    if (!isCurrent_()) co_return false;
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    co_return !cancelled;
  }

  support::Task<Answer> answer() {
    const bool wantedAtStart = co_await wanted();
    if (!wantedAtStart) co_return Code::unavailable;
    const std::vector<domain::AgentSummary> before = co_await agents_();
    directory_ = projectDirectoryOf(before, agentID_);
    if (!directory_ || !git::GitBranchCatalogQuery::acceptsDirectory(*directory_) || !isCurrent_()) {
      co_return Code::unavailable;
    }
    const auto* file = std::get_if<DataPlaneCodec::git_diff_query::File>(&query_);
    if (file && !git::GitDiffParsing::isViewablePath(file->path)) co_return Code::unsupportedPath;

    // git runs only in the project directory, then only in the root of the
    // repository git found there.
    const git::LocalGitExecutor projectGit(program_.executable, {*directory_}, program_.clock);
    git::GitCommand probe = git::GitCommand::probe();
    const git::GitOutcome probed = co_await projectGit.run(std::move(probe), *directory_, probeTimeoutSeconds);
    const git::GitRepoFacts repo = git::GitRepoFacts::parse(probed.stdout, probed.exitCode);
    if (!repo.repoRoot || !git::GitBranchCatalogQuery::acceptsDirectory(*repo.repoRoot)) {
      co_return Code::unavailable;
    }
    root_ = *repo.repoRoot;
    rootGit_.emplace(program_.executable, std::vector<std::string>{root_}, program_.clock);

    base_ = co_await rootGit_->conversationDiffBase(root_);
    if (!git::GitRefRule::isFullCommitHash(base_)) co_return Code::unavailable;

    const bool listed = co_await listChanges();
    if (!listed) co_return Code::rpcFailure;
    co_await support::checkCancellation();
    if (!isCurrent_()) co_return Code::unavailable;

    Answer encoded;
    if (file) {
      encoded = co_await fileAnswer(file->path);
    } else {
      encoded = co_await summaryAnswer();
    }
    if (!std::holds_alternative<support::Bytes>(encoded)) co_return encoded;

    const bool wantedAfter = co_await wanted();
    if (!wantedAfter) co_return Code::unavailable;
    const std::vector<domain::AgentSummary> after = co_await agents_();
    // The conversation may have moved while its changes were listed.
    if (projectDirectoryOf(after, agentID_) != directory_ || !isCurrent_()) co_return Code::unavailable;
    if (std::get<support::Bytes>(encoded).size() > replyByteLimit) co_return Failure::resultTooLarge;
    co_return encoded;
  }

 private:
  // The numstat listing against the base and the untracked files, side by
  // side (the listing awaited first); false when either git run exited
  // non-zero. When either throws, or the request is cancelled meanwhile, both
  // runs are stopped and awaited before the error goes on.
  support::Task<bool> listChanges() {
    const support::Executor here = co_await boost::asio::this_coro::executor;
    const support::ScopedTask<git::GitOutcome> numstatTask(
        support::spawn(here, [git = *rootGit_, base = base_, root = root_]() {
          return git.workingDiff(base, std::nullopt, root);
        }));
    const support::ScopedTask<git::GitOutcome> untrackedTask(
        support::spawn(here, [git = *rootGit_, root = root_]() { return git.untrackedFiles(root); }));

    std::optional<git::GitOutcome> numstat;
    std::optional<git::GitOutcome> untracked;
    std::exception_ptr error;
    try {
      numstat = co_await numstatTask.value();
      untracked = co_await untrackedTask.value();
    } catch (...) {
      error = std::current_exception();
    }
    if (error) {
      co_await stopAndWait(numstatTask);
      co_await stopAndWait(untrackedTask);
      std::rethrow_exception(error);
    }
    if (numstat->exitCode != 0 || untracked->exitCode != 0) co_return false;
    stats_ = git::GitDiffParsing::parseNumstat(numstat->stdout);
    untracked_ = nulSeparated(untracked->stdout);
    co_return true;
  }

  // git's patch of a changed file, or the patch of a file git does not track
  // yet; a patch past its caps is an empty text marked truncated.
  support::Task<Answer> fileAnswer(std::string path) {
    const auto stat = std::find_if(stats_.begin(), stats_.end(),
                                   [&](const git::GitDiffFileStat& entry) { return entry.path == path; });
    std::optional<git::GitDiffFileContent> content;
    if (stat != stats_.end() && stat->viewable) {
      std::optional<git::GitOutcome> diff;
      try {
        diff = co_await rootGit_->workingDiff(base_, path, root_);
      } catch (const support::Error& e) {
        // More than git's cap for one file: too long to send in any case.
        if (!e.is(git::GitOutputLimit::outputTooLarge)) throw;
      }
      if (diff && diff->exitCode != 0) co_return Code::rpcFailure;
      content = diff ? git::GitDiffParsing::parseDiffUnified(diff->stdout, path, patchByteLimit, patchLineLimit)
                     : git::GitDiffFileContent{path, "", true};
    } else if (std::find(untracked_.begin(), untracked_.end(), path) != untracked_.end()) {
      const Content read = co_await ConversationWorkspaceFiles::read(path, root_, false);
      if (const auto* text = std::get_if<Files::TextContent>(&read)) {
        const std::string patch = git::ConversationGitDiff::addedFilePatch(text->text, path);
        content = git::GitDiffParsing::parseDiffUnified(patch, path, patchByteLimit, patchLineLimit);
      } else if (std::holds_alternative<Files::TooLargeContent>(read)) {
        content = git::GitDiffFileContent{path, "", true};
      }
    }
    if (!content) co_return Code::unsupportedPath;
    co_return DataPlaneCodec::encodeGitDiffFile(fileWire(std::move(*content)), operationID_, Ecosystem::paseo);
  }

  // Every changed and untracked file with its line counts, sorted by path.
  support::Task<Answer> summaryAnswer() {
    // Counted before any file is read, untracked paths that numstat also
    // lists included.
    if (stats_.size() + untracked_.size() > maximumSummaryEntries) co_return Failure::resultTooLarge;
    std::set<std::string> tracked;
    std::vector<DataPlaneCodec::GitDiffFileStatWire> files;
    files.reserve(stats_.size() + untracked_.size());
    for (git::GitDiffFileStat& stat : stats_) {
      tracked.insert(stat.path);
      files.push_back(statWire(std::move(stat)));
    }
    for (const std::string& path : untracked_) {
      if (tracked.contains(path)) continue;
      co_await support::checkCancellation();
      if (!isCurrent_()) co_return Code::unavailable;
      const Content read = co_await ConversationWorkspaceFiles::read(path, root_, false);
      DataPlaneCodec::GitDiffFileStatWire entry;
      entry.path = path;
      if (const auto* text = std::get_if<Files::TextContent>(&read)) {
        entry.additions = git::ConversationGitDiff::addedLineCount(text->text);
      }
      entry.deletions = 0;
      entry.viewable =
          git::GitDiffParsing::isViewablePath(path) && !std::holds_alternative<Files::UnsupportedContent>(read);
      files.push_back(std::move(entry));
    }
    std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
      return support::canonicalCompare(a.path, b.path) < 0;
    });
    DataPlaneCodec::GitDiffSummaryWire summary;
    summary.baseRef = base_;
    summary.rangeArgument = base_;
    for (const auto& entry : files) {
      summary.totalAdditions += entry.additions.value_or(0);
      summary.totalDeletions += entry.deletions.value_or(0);
    }
    summary.files = std::move(files);
    co_return DataPlaneCodec::encodeGitDiffSummary(summary, operationID_, Ecosystem::paseo);
  }

  DataPlaneCodec::GitDiffQuery query_;
  std::string agentID_;
  std::string operationID_;
  AgentSummaries agents_;
  StillWanted isCurrent_;
  GitProgram program_;

  std::optional<std::string> directory_;  // the project directory when the request began
  std::string root_;                      // the repository root git reported for it
  std::optional<git::LocalGitExecutor> rootGit_;
  std::string base_;  // the diff base commit
  std::vector<git::GitDiffFileStat> stats_;
  std::vector<std::string> untracked_;
};

// What a thrown error answers: a cancelled task no document; a git run past
// its deadline "timeout"; a numstat or untracked listing past its cap a
// summary too large;
// anything else (a failed run, a store or file-system failure, an encoding
// failure) "rpcFailure".
Answer thrownAnswer(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const support::Error& e) {
    if (e.is(git::GitTransportFailure::timeout)) return Code::timeout;
    if (e.is(git::GitOutputLimit::outputTooLarge)) return Failure::resultTooLarge;
    return Code::rpcFailure;
  } catch (const std::exception& e) {
    if (support::isCancellation(e)) return Failure::unavailable;
    return Code::rpcFailure;
  } catch (...) {
    return Code::rpcFailure;
  }
}

// The answer as blocks of its document, or as its failure. A failure code
// that cannot be written answers `unavailable`.
Reply blocksOf(Answer answer, const std::string& operationID) {
  if (const auto* failure = std::get_if<Failure>(&answer)) return *failure;
  if (const auto* code = std::get_if<Code>(&answer)) {
    try {
      return GitReplyBlocks::split(DataPlaneCodec::encodeGitDiffFailure(*code, operationID, Ecosystem::paseo));
    } catch (...) {
      return Failure::unavailable;
    }
  }
  return GitReplyBlocks::split(std::get<support::Bytes>(answer));
}

}  // namespace

GitProgram GitProgram::standard() {
  return {std::string(git::LocalGitExecutor::defaultGitExecutable), support::systemClock()};
}

support::Task<Reply> reply(DataPlaneCodec::GitDiffQuery query, std::string agentID, support::Uuid operation,
                           AgentSummaries agents, StillWanted isCurrent, GitProgram git) {
  Request request(std::move(query), std::move(agentID), operation, std::move(agents), std::move(isCurrent),
                  std::move(git));
  std::optional<Answer> answer;
  try {
    answer = co_await request.answer();
  } catch (...) {
    answer = thrownAnswer(std::current_exception());
  }
  co_return blocksOf(std::move(*answer), request.operationID());
}

}  // namespace varn::connector::ConversationGitDiff
