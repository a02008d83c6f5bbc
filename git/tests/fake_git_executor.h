#pragma once
// A `GitCommandExecutor` that answers rendered command texts from a table and
// records what it was asked, for services whose git side a test scripts.

#include <map>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "git/git_command_executor.h"
#include "support/error.h"

namespace varn::git::testing {

class FakeGitExecutor final : public GitCommandExecutor {
 public:
  using Answer = std::variant<GitOutcome, GitTransportFailure>;

  // Answers `command`'s text (without the leading "git ") with `answer`.
  void on(const std::string& command, Answer answer) { answers_["git " + command] = std::move(answer); }

  support::Task<GitOutcome> run(GitCommand command, std::string cwd, double timeoutSeconds) const override {
    const std::string text = command.render().command;  // refusals propagate
    std::optional<Answer> answer;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(text + " @" + cwd + " /" + std::to_string(static_cast<int>(timeoutSeconds)));
      if (auto it = answers_.find(text); it != answers_.end()) answer = it->second;
    }
    if (!answer) support::raise(GitTransportFailure::rpcFailure, "unscripted: " + text);
    if (const auto* failure = std::get_if<GitTransportFailure>(&*answer)) support::raise(*failure);
    co_return std::get<GitOutcome>(*answer);
  }

  // "<text> @<cwd> /<time-out in whole seconds>" for every run, in order.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::map<std::string, Answer> answers_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
};

inline const std::string kListing =
    "for-each-ref --format=%(refname)%09%(objectname)%09%(if)%(worktreepath)%(then)+%(end)%09%(symref:short) refs/heads refs/remotes";
inline const std::string kProbe = "rev-parse --is-inside-work-tree --show-toplevel";
inline const std::string kCurrentBranch = "rev-parse --abbrev-ref HEAD";

inline GitOutcome exited(int code, std::string stdout = {}) { return GitOutcome{code, std::move(stdout), {}}; }

}  // namespace varn::git::testing
