#include "git/git_facts.h"

#include "git/git_queries.h"
#include "support/task_handle.h"

namespace varn::git {

bool operator==(const GitFactsBranch&, const GitFactsBranch&) = default;
bool operator==(const GitFactsLife&, const GitFactsLife&) = default;
namespace GitFactsCases {
bool operator==(const Git&, const Git&) = default;
bool operator==(const Unavailable&, const Unavailable&) = default;
bool operator==(const NotGit&, const NotGit&) = default;
}  // namespace GitFactsCases

namespace {

// Waits for a child that was asked to stop; how it ended does not matter.
template <class T>
support::Task<void> settle(const support::ScopedTask<T>& task) {
  try {
    co_await task.value();
  } catch (...) {
    // Its end is all the caller waits for, and a cancelled wait must not
    // keep the caller from the cleanup that follows.
  }
}

// The current branch and the branch catalog, read side by side. The current
// branch is awaited first; when either fails the other is cancelled and
// awaited, and the error propagates.
support::Task<GitFactsCases::Git> probe(std::string directory, std::shared_ptr<const GitCommandExecutor> executor) {
  const support::Executor here = co_await boost::asio::this_coro::executor;
  const support::ScopedTask<std::optional<std::string>> branchTask(
      support::spawn(here, [executor, directory]() { return GitQueries::currentBranch(*executor, directory); }));
  const support::ScopedTask<GitBranchRows> catalogTask(support::spawn(here, [executor, directory]() {
    return GitQueries::branchRows(*executor, directory, GitFactsService::maxLines);
  }));

  std::optional<std::string> current;
  std::exception_ptr error;
  try {
    current = co_await branchTask.value();
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    catalogTask.cancel();
    co_await settle(catalogTask);
    std::rethrow_exception(error);
  }
  GitBranchRows catalog = co_await catalogTask.value();

  GitFactsCases::Git facts;
  facts.currentBranch = std::move(current);
  facts.truncated = catalog.truncated;
  facts.undecodableLineCount = catalog.undecodableLineCount;
  facts.branches.reserve(catalog.rows.size());
  for (GitBranchRow& row : catalog.rows) {
    std::string shortName(row.shortName());  // a view into the full name, taken before it moves
    facts.branches.push_back({std::move(row.fullName), std::move(shortName),
                              row.occupied ? std::optional<bool>(true) : std::nullopt,
                              row.isDefault ? std::optional<bool>(true) : std::nullopt});
  }
  co_return facts;
}

}  // namespace

GitFactsService::GitFactsService(DirectoryProvider directoryProvider,
                                 std::shared_ptr<const GitCommandExecutor> executor)
    : directoryProvider_(std::move(directoryProvider)), executor_(std::move(executor)) {}

support::Task<GitFactsFacts> GitFactsService::facts(std::string eco, std::string machineID,
                                                    std::string directory) const {
  (void)machineID;
  // Exact text: the catalog's own spelling of the directory is the key.
  if (!directoryProvider_(eco).contains(directory)) {
    co_return GitFactsCases::Unavailable{std::string(directoryNotInCatalog)};
  }
  const std::shared_ptr<const GitCommandExecutor> executor = executor_;
  const GitRepoFacts repo = co_await GitQueries::repoFacts(*executor, directory);
  if (!repo.isWorkTree) co_return GitFactsCases::NotGit{};
  co_return co_await probe(directory, executor);
}

}  // namespace varn::git
