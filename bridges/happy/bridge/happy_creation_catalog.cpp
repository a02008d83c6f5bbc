/*
 * Answers the creation choices by joining what the bridge knows of the account with the pure
 * catalog functions. The machine and branch lookups are coroutines that wait on the bridge or the
 * worktree catalog, while the other lists are returned directly.
 */
#include "bridges/happy/bridge/happy_creation_catalog.h"

#include "bridges/happy/bridge/happy_bridge.h"
#include "bridges/happy/bridge/happy_catalog.h"

namespace varn::happy {

HappyCreationCatalog::HappyCreationCatalog(std::shared_ptr<HappyBridge> bridge,
                                           std::shared_ptr<HappyWorktreeCatalogSource> worktrees)
    : bridge_(std::move(bridge)), worktrees_(std::move(worktrees)) {}

support::Task<std::vector<domain::ThreadOption>> HappyCreationCatalog::hostOptions(std::string emptyText,
                                                                                  std::string offlineText) const {
  // The local copy lives in the coroutine frame and keeps the bridge alive across the wait, so
  // nothing after the suspension reads a member of this object. It also keeps the descriptor
  // reference below valid.
  const std::shared_ptr<HappyBridge> bridge = bridge_;
  const std::vector<HappyMachine> machines = co_await bridge->machines();
  const domain::HostDescriptor& host = bridge->descriptor();
  co_return HappyCatalogMapping::hostOptions(host.id, host.name, machines, emptyText, offlineText);
}

std::vector<domain::ThreadOption> HappyCreationCatalog::projectOptions() const {
  return HappyCatalogMapping::projectOptions(bridge_->projectDirectories());
}

std::vector<domain::ThreadOption> HappyCreationCatalog::providerOptions() const {
  return HappyAgentCatalog::providerOptions();
}

std::vector<domain::ThreadOption> HappyCreationCatalog::modelOptions(const std::optional<std::string>& providerID) const {
  return HappyAgentCatalog::modelOptions(providerID);
}

support::Task<HappyWorktreeCatalogSource::Facts> HappyCreationCatalog::branches(std::string machineID,
                                                                               std::string directory) const {
  const std::shared_ptr<HappyWorktreeCatalogSource> worktrees = worktrees_;
  // The executor must be fetched before the call below, which moves the machine id away.
  std::shared_ptr<const git::GitCommandExecutor> executor = bridge_->gitExecutor(machineID);
  co_return co_await worktrees->facts(std::move(machineID), std::move(directory), std::move(executor));
}

}  // namespace varn::happy
