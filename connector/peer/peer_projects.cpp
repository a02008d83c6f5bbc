// Projects and skills for peer devices: the directory catalog of an
// ecosystem as the host page cache holds it with its revision, new Paseo
// project directories through the Paseo creation source, and the agent
// skills of the home folder and of a project Paseo knows.
#include <algorithm>

#include "connector/engine/contracts/creation_options.h"
#include "connector/engine/creation_bindings.h"
#include "connector/engine/host_bridging.h"
#include "connector/model/work_records.h"
#include "connector/peer/peer_operations.h"
#include "connector/workspace_files/conversation_workspace_files.h"
#include "domain/project_creation.h"
#include "store/tolm_store.h"
#include "support/error.h"
#include "support/path.h"

namespace varn::connector {

using support::Task;
using domain::ProjectCreation::Failure;

namespace {

// How long a catalog read waits for the ecosystem's creation lane.
constexpr support::Duration kCatalogWait = std::chrono::seconds(12);

bool includes(const PeerOperations::CatalogFacts& facts, const std::string& path) {
  if (std::find(facts.directories.begin(), facts.directories.end(), path) != facts.directories.end()) return true;
  if (!facts.directoryEntries) return false;
  return std::any_of(facts.directoryEntries->begin(), facts.directoryEntries->end(),
                     [&](const PeerOperations::CatalogFacts::DirectoryEntry& entry) { return entry.id == path; });
}

[[noreturn]] void projectFailure(Failure failure) { support::raise(failure, "project creation"); }

// The Paseo creation source as a maker of project directories that supports it.
std::shared_ptr<ProjectDirectoryCreating> projectCreator(const std::optional<CreationSample>& sample) {
  if (!sample || !sample->source) return nullptr;
  auto creator = std::dynamic_pointer_cast<ProjectDirectoryCreating>(sample->source);
  return creator && creator->supportsProjectCreation() ? creator : nullptr;
}

}  // namespace

Task<PeerOperations::ProjectCatalog> PeerOperations::readIrohProjectCatalog(
    std::string ecosystem, std::optional<std::uint64_t> minimumRevision) {
  // An ecosystem this computer does not know has no catalog to serve.
  const std::optional<Ecosystem> eco = ecosystemFromRaw(ecosystem);
  if (!eco) throw IrohProjectCatalogUnavailable();
  co_return co_await catalogOf(*eco, minimumRevision);
}

Task<PeerOperations::ProjectCatalog> PeerOperations::catalogOf(Ecosystem eco,
                                                               std::optional<std::uint64_t> minimumRevision) {
  const support::Instant deadline = support::addSaturating(needs_.monotonicNow(), kCatalogWait);
  const std::optional<CreationSample> sample = co_await needs_.waitForLaneOf(eco, kCatalogWait);
  if (!sample || sample->missing || !sample->source) throw IrohProjectCatalogUnavailable();
  // Without a revision the cache reads the catalog anew; with one, what it
  // holds serves when it is at least that new.
  (void)co_await needs_.directoryCatalog(eco, sample->id, !minimumRevision, deadline);
  if (!needs_.laneStillOf(eco, sample->id)) throw IrohProjectCatalogUnavailable();
  std::optional<ProjectCatalog> snapshot = needs_.projectSnapshot(eco, sample->id);
  if (!snapshot || (minimumRevision && snapshot->revision < *minimumRevision)) throw IrohProjectCatalogUnavailable();
  co_return std::move(*snapshot);
}

bool PeerOperations::supportsIrohProjectCreation() {
  const std::shared_ptr<CreationSourcing> source = needs_.laneSource();
  const auto creator = std::dynamic_pointer_cast<ProjectDirectoryCreating>(source);
  return creator && creator->supportsProjectCreation();
}

std::optional<PeerOperations::ProjectCatalog> PeerOperations::currentIrohProjectSnapshot() {
  return needs_.projectSnapshot(Ecosystem::paseo, std::nullopt);
}

support::AsyncStream<std::uint64_t> PeerOperations::observeIrohProjectVersions() { return needs_.projectVersions(); }

Task<std::string> PeerOperations::validateIrohProject(std::string name, std::function<bool()> authorized) {
  const std::optional<CreationSample> sample = needs_.laneNow();
  const std::shared_ptr<ProjectDirectoryCreating> creator = projectCreator(sample);
  if (!creator || !authorized()) projectFailure(Failure::unavailable);
  std::string directory = co_await creator->validateProject(std::move(name));
  if (!authorized() || !needs_.laneStill(sample->id)) projectFailure(Failure::unavailable);
  co_return directory;
}

Task<std::string> PeerOperations::createIrohProject(std::string name, std::optional<std::string> expectedDirectory,
                                                    std::function<bool()> authorized) {
  const std::optional<CreationSample> sample = needs_.laneNow();
  const std::shared_ptr<ProjectDirectoryCreating> creator = projectCreator(sample);
  if (!creator) projectFailure(Failure::unavailable);
  const std::uint64_t lane = sample->id;
  std::function<bool()> guard = [this, authorized, lane] { return authorized() && needs_.laneStill(lane); };
  std::optional<std::string> created;
  std::exception_ptr failure;
  try {
    created = co_await creator->createProject(std::move(name), std::move(expectedDirectory), std::move(guard));
  } catch (...) {
    failure = std::current_exception();
  }
  if (created) {
    needs_.noteCatalogChanged(lane);
    co_return std::move(*created);
  }
  if (support::isCancellation(failure)) {
    // Cancelled on its way: the folder may have been made all the same.
    needs_.noteCatalogChanged(lane);
    std::rethrow_exception(failure);
  }
  Failure kind = Failure::outcomeUnknown;
  try {
    std::rethrow_exception(failure);
  } catch (const support::Error& error) {
    if (const std::optional<Failure> named = error.as<Failure>()) kind = *named;
  } catch (...) {
    // Any other failure: the outcome is unknown.
  }
  // The disk or the host's list may have changed: the catalog is read anew.
  if (kind == Failure::directoryExists || kind == Failure::registrationFailed || kind == Failure::outcomeUnknown) {
    needs_.noteCatalogChanged(lane);
  }
  projectFailure(kind);
}

Task<void> PeerOperations::validateSkillProject(const std::string& path) {
  const auto refuse = [] { support::raise(store::TolmError::controlUnavailable, "no Paseo project at that path"); };
  if (path.empty() || path.front() != '/' || path == "/" || path.find('\0') != std::string::npos) refuse();
  // A project a Paseo thread works in, while the store stays the same.
  if (const std::shared_ptr<store::TolmStore> store = paseoStore()) {
    const std::vector<domain::AgentSummary> agents = co_await store->agentSummaries();
    const bool used = std::any_of(agents.begin(), agents.end(),
                                  [&](const domain::AgentSummary& agent) { return agent.projectDirectory == path; });
    if (used && paseoStore() == store) co_return;
  }
  // The catalog the cache holds, then one read anew.
  const std::optional<ProjectCatalog> cached = needs_.projectSnapshot(Ecosystem::paseo, std::nullopt);
  if (cached && includes(cached->facts, path)) co_return;
  const ProjectCatalog fresh = co_await catalogOf(Ecosystem::paseo, std::nullopt);
  if (!includes(fresh.facts, path)) refuse();
}

Task<std::vector<domain::HostSkillEntry>> PeerOperations::readIrohSkills(std::optional<std::string> projectID) {
  if (projectID) co_await validateSkillProject(*projectID);
  co_return co_await ConversationWorkspaceFiles::skills(std::move(projectID), support::homeDirectory());
}

}  // namespace varn::connector
