// Creation choices for peer devices: the providers, models and draft
// approval modes the Paseo lane's resolver offers for a project directory,
// and the directory's branches, answered only for a directory the Paseo
// catalog lists and only while the lane is still the one sampled.
#include <algorithm>

#include "connector/engine/contracts/creation_options.h"
#include "connector/engine/creation_bindings.h"
#include "connector/model/work_records.h"
#include "connector/peer/peer_operations.h"

namespace varn::connector {

using support::Task;

namespace {

domain::ThreadOption threadOption(const CreationOption& option) {
  domain::ThreadOption out;
  out.id = option.id;
  out.title = option.title.value_or(option.id);
  out.detail = option.detail;
  out.isDefault = option.isDefault;
  out.thinkingOptions = option.thinkingOptions;
  return out;
}

domain::ThreadOption branchOption(const git::GitFactsBranch& branch) {
  domain::ThreadOption out;
  out.id = branch.fullName;
  out.title = branch.shortName;
  out.detail = branch.fullName;
  // A branch checked out in another worktree is listed, but cannot be chosen.
  if (branch.occupied.value_or(false)) out.disabledReason = "occupied";
  out.isDefault = branch.isDefault.value_or(false);
  return out;
}

std::vector<domain::ThreadOption> threadOptions(const std::vector<CreationOption>& options) {
  std::vector<domain::ThreadOption> out;
  out.reserve(options.size());
  std::transform(options.begin(), options.end(), std::back_inserter(out), threadOption);
  return out;
}

}  // namespace

void PeerOperations::laneStillOrRefuse(std::uint64_t laneID) const {
  if (!needs_.laneStill(laneID)) throw IrohProjectCatalogUnavailable();
}

Task<CreationSample> PeerOperations::irohCreationSample(const std::string& directory) {
  if (directory.empty() || directory.front() != '/' || directory.find('\0') != std::string::npos) {
    throw IrohProjectCatalogUnavailable();
  }
  const support::Instant deadline = support::addSaturating(needs_.monotonicNow(), creationChoiceWait);
  const std::optional<CreationSample> sample = co_await needs_.waitForLane(true, creationChoiceWait);
  if (!sample || sample->missing || !sample->source || !sample->resolver) throw IrohProjectCatalogUnavailable();
  const ThreadCatalogFactsWire catalog = co_await needs_.directoryCatalog(Ecosystem::paseo, sample->id, false, deadline);
  // Compared as given: "/p/" is not "/p".
  const bool listed =
      std::find(catalog.directories.begin(), catalog.directories.end(), directory) != catalog.directories.end();
  if (!listed) throw IrohProjectCatalogUnavailable();
  laneStillOrRefuse(sample->id);
  co_return *sample;
}

Task<std::vector<domain::ThreadOption>> PeerOperations::readIrohCreationOptions(std::string directory,
                                                                                std::optional<std::string> provider) {
  const CreationSample sample = co_await irohCreationSample(directory);
  const std::vector<CreationOption> providers = co_await sample.resolver->providers();
  if (!provider) {
    co_await support::checkCancellation();
    laneStillOrRefuse(sample.id);
    co_return threadOptions(providers);
  }
  const bool offered = std::any_of(providers.begin(), providers.end(),
                                   [&](const CreationOption& option) { return option.id == *provider; });
  if (!offered) throw IrohProjectCatalogUnavailable();
  const std::vector<CreationOption> models = co_await sample.resolver->models(*provider, directory);
  co_await support::checkCancellation();
  laneStillOrRefuse(sample.id);
  co_return threadOptions(models);
}

Task<std::vector<domain::ThreadOption>> PeerOperations::readIrohDraftApprovalModes(std::string directory,
                                                                                   std::string provider) {
  const CreationSample sample = co_await irohCreationSample(directory);
  auto* drafts = dynamic_cast<DraftApprovalModesResolving*>(sample.resolver.get());
  if (!drafts) throw IrohProjectCatalogUnavailable();
  std::vector<domain::ThreadOption> modes = co_await drafts->draftApprovalModes(std::move(provider), directory);
  co_await support::checkCancellation();
  laneStillOrRefuse(sample.id);
  co_return modes;
}

Task<domain::ThreadGitOptions> PeerOperations::readIrohCreationGit(std::string directory) {
  const CreationSample sample = co_await irohCreationSample(directory);
  const git::GitFactsFacts facts = co_await needs_.probeGit(directory);
  co_await support::checkCancellation();
  laneStillOrRefuse(sample.id);
  domain::ThreadGitOptions options;
  if (std::holds_alternative<git::GitFactsCases::NotGit>(facts)) co_return options;
  const auto* repository = std::get_if<git::GitFactsCases::Git>(&facts);
  // Git gave no usable answer: a refusal, not a directory outside git.
  if (!repository) throw IrohProjectCatalogUnavailable();
  options.isGit = true;
  options.currentBranch = repository->currentBranch;
  std::transform(repository->branches.begin(), repository->branches.end(), std::back_inserter(options.branches),
                 branchOption);
  co_return options;
}

}  // namespace varn::connector
