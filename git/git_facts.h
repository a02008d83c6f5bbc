#pragma once
// Git facts of one project directory: is it a git work tree, which branch is
// checked out, which branches exist. These values are what the connector
// caches, compares and sends to devices.
//
// `GitFactsService` is immutable after construction and may be used from many
// tasks at once; its directory provider and executor must tolerate concurrent
// calls. It keeps no cache.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "git/git_command_executor.h"
#include "support/enum_names.h"
#include "support/task.h"

namespace varn::git {

struct GitFactsBranch {
  std::string fullName;
  std::string shortName;
  std::optional<bool> occupied;   // true or absent, never false
  std::optional<bool> isDefault;  // true or absent, never false
  friend bool operator==(const GitFactsBranch&, const GitFactsBranch&);
};

namespace GitFactsCases {
struct Git {
  std::optional<std::string> currentBranch;
  std::vector<GitFactsBranch> branches;
  bool truncated = false;  // the branch list hit the line cap
  std::int64_t undecodableLineCount = 0;
  friend bool operator==(const Git&, const Git&);
};
struct Unavailable {
  std::string reason;
  friend bool operator==(const Unavailable&, const Unavailable&);
};
struct NotGit {
  friend bool operator==(const NotGit&, const NotGit&);
};
}  // namespace GitFactsCases

using GitFactsFacts = std::variant<GitFactsCases::Git, GitFactsCases::Unavailable, GitFactsCases::NotGit>;

// How a device asks for facts: cached ones may be served, or git must run.
enum class GitFactsRead { cacheAllowed, force };
VARN_ENUM_NAMES(GitFactsRead, cacheAllowed, force)
enum class GitFactsAuthority { authoritative, unknown };
VARN_ENUM_NAMES(GitFactsAuthority, authoritative, unknown)

// The freshness record of served facts, filled by the connector's page cache.
struct GitFactsLife {
  std::string processInstance;
  std::uint64_t sourceID = 0;
  std::string scope;
  std::string entryID;
  std::uint64_t successVersion = 0;
  std::uint64_t readRevision = 0;
  std::uint64_t verification = 0;
  std::optional<std::int64_t> ageMs;
  std::optional<std::int64_t> remainingMs;
  std::string refresh;
  GitFactsAuthority authority = GitFactsAuthority::unknown;
  bool forceExecuted = false;
  friend bool operator==(const GitFactsLife&, const GitFactsLife&);
};

class GitFactsService {
 public:
  // Given an ecosystem's raw value, the directories its project catalog lists now.
  using DirectoryProvider = std::function<std::set<std::string>(std::string_view eco)>;

  static constexpr std::int64_t maxLines = 500;
  static constexpr std::string_view directoryNotInCatalog = "directory-not-in-catalog";

  GitFactsService(DirectoryProvider directoryProvider, std::shared_ptr<const GitCommandExecutor> executor);

  // Facts of `directory` (absolute) for ecosystem `eco`. `machineID` is
  // accepted and not used. A directory the ecosystem's catalog does not list
  // is `unavailable` "directory-not-in-catalog" and runs no git; one git does
  // not treat as a work tree is `notGit`. At most three git processes run: the
  // probe, then the current branch and the listing side by side. Errors of
  // the executor propagate; a listing that exits non-zero throws rpcFailure.
  support::Task<GitFactsFacts> facts(std::string eco, std::string machineID, std::string directory) const;

 private:
  DirectoryProvider directoryProvider_;
  std::shared_ptr<const GitCommandExecutor> executor_;
};

}  // namespace varn::git
