#pragma once
// The new-thread choices of a Happy account host, for the application's
// creation sourcing: one host option per machine of the account, one project
// option per directory its sessions work in, the agents and models of the
// Happy catalog, and the branches of a directory on a machine, read with
// that machine's git through the bridge's "bash" RPC (cached and shared by
// the worktree catalog).
//
//   HappyCreationCatalog catalog(assembled.bridge, assembled.worktrees);
//   auto hosts = co_await catalog.hostOptions("No machine", "Offline");
//   auto branches = co_await catalog.branches("m1", "/repo");
//
// A host option's id is "<host id>|<machine id>". Errors of the service and
// of the machine's git pass unchanged.
//
// A value over shared objects; any member from any task.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridges/happy/bridge/happy_worktree_catalog.h"
#include "domain/thread_selection.h"
#include "support/task.h"

namespace varn::happy {

class HappyBridge;

class HappyCreationCatalog {
 public:
  HappyCreationCatalog(std::shared_ptr<HappyBridge> bridge, std::shared_ptr<HappyWorktreeCatalogSource> worktrees);

  // The account's machines as asked of the service now.
  support::Task<std::vector<domain::ThreadOption>> hostOptions(std::string emptyText, std::string offlineText) const;
  std::vector<domain::ThreadOption> projectOptions() const;
  std::vector<domain::ThreadOption> providerOptions() const;
  std::vector<domain::ThreadOption> modelOptions(const std::optional<std::string>& providerID) const;
  support::Task<HappyWorktreeCatalogSource::Facts> branches(std::string machineID, std::string directory) const;

 private:
  std::shared_ptr<HappyBridge> bridge_;
  std::shared_ptr<HappyWorktreeCatalogSource> worktrees_;
};

}  // namespace varn::happy
