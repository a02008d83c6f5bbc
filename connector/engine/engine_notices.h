#pragma once
// Notices: what the engine sends devices unprompted. Each is an outbound job
// of priority `response` with a currency test, which the writer runs again
// once the job reaches the leg; a notice gone stale is dropped without being
// sent. On the cloud relay, git, provider and directory changes travel as
// host-setup invalidations instead.
//
// - the agent configuration catalog announcement (catalog_announcement.cpp);
// - Paseo provider and project notices (paseo_notices.cpp);
// - the host git probe and git notices, the watcher's entry points and the
//   per-ecosystem directory providers (git_notices.cpp);
// - host directory notes and the directory lifecycle (directory_lifecycle.cpp).
// The read budget is the lane's (connector/lane/core/lane_read_budget.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "connector/engine/contracts/creation_options.h"
#include "connector/engine/contracts/discovery.h"
#include "connector/engine/locked.h"
#include "connector/model/ecosystem.h"
#include "connector/model/thread_catalog_facts_wire.h"
#include "domain/connection_state.h"
#include "git/git_facts.h"
#include "git/host_git_watch_event.h"
#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {

class EngineCore;
struct EngineBox;
struct CreationBox;
struct DirectoryNotice;
struct NoticeTarget;

VARN_ENUM(AgentConfigCatalogEncodeError, badStringLiteral, badUTF8)

// The agent configuration catalog announcement: one JSON text in its own key
// order, without spaces:
//   {"v":1,"kind":"agentConfigCatalog","generatedAt":"2025-01-02T03:04:05.678Z",
//    "entries":[{"kind":"claude","installed":true,"defaultModel":null,"endpoint":null,"parseFailed":false}]}
// Strings as JSON literals with "/" unescaped; the catalog's schema is not sent.
struct AgentConfigCatalogAnnounce {
  // Resolves the catalog at a time (the agent discovery's resolver over its
  // registry and file-system seam).
  using Resolve = std::function<AgentConfigCatalog(support::Date now)>;

  static support::Bytes encodePayload(const AgentConfigCatalog& catalog);
  // A provider that resolves the catalog afresh on every call (at the clock's
  // time) and answers its one message.
  static std::function<std::vector<support::Bytes>()> provider(Resolve resolve, std::function<support::Date()> now);
  // A provider over every registered agent tool in a home folder where no
  // file exists: every tool is announced as not installed, whatever the disk
  // holds. Resolved at the system clock's time, or at `now`'s.
  static std::function<std::vector<support::Bytes>()> drillProvider(std::string homeDir);
  static std::function<std::vector<support::Bytes>()> drillProvider(std::string homeDir,
                                                                     std::function<support::Date()> now);
};

class EngineNotices {
 public:
  using IsCurrent = std::function<bool()>;

  explicit EngineNotices(EngineCore& core) : core_(core) {}

  // --- the agent configuration catalog ---
  // The provider the application installs; replaced whole.
  void setAgentConfigCatalogProvider(std::function<std::vector<support::Bytes>()> provider);
  // To every session, or to one; nothing without a provider.
  support::Task<void> announceAgentConfigCatalog(std::optional<support::Uuid> connID);

  // --- Paseo provider and project notices ---
  void notePaseoProjectCatalogChanged(const void* source, IsCurrent isCurrent);
  void notePaseoProviderSnapshot(const void* source, std::int64_t bridgeEpoch, std::vector<ProviderStatusEntry> entries,
                                 IsCurrent isCurrent);
  void sendPaseoProviderNotice(std::uint64_t revision, bool covered, std::uint64_t sourceID, std::uint64_t epoch,
                               IsCurrent isCurrent);
  // {"eco":"paseo","kind":"providerStatusChanged","revision":"7","v":1}
  static support::Bytes providerStatusNotice(std::uint64_t revision);

  // --- host git ---
  // The git facts of a directory, through git/'s runner, only inside the
  // ecosystem's directory gate ("directory-not-in-catalog" outside it).
  // Never throws: failures are `unavailable`.
  support::Task<git::GitFactsFacts> probeHostGit(std::string eco, std::string directory);
  // The "gitFactsProbe" record of a probe.
  void writeGitFactsProbe(const git::GitFactsFacts& facts, std::string_view eco, std::optional<std::string> corr);
  // Returns at once; the notice goes out in a task of its own.
  void sendGitNotice(Ecosystem eco, std::string path, std::uint64_t sourceID, std::uint64_t revision,
                     IsCurrent isCurrent);
  support::Task<void> noteHostGitMetadata(std::string path);
  void noteHostGitWatchEvent(git::HostGitWatchEvent event);
  void setGitFactsDirectoryProvider(Ecosystem eco, DirectoryGate provider);

  // --- host directories ---
  support::Task<void> noteHostProjectIDs(Ecosystem eco, std::set<std::string> ids);
  support::Task<void> noteHostDirectorySet(Ecosystem eco, std::set<std::string> ids);
  support::Task<void> noteHostMachinesChanged(Ecosystem eco);
  void noteHostConnection(Ecosystem eco, domain::ConnectionState state);
  // One lifecycle step, inside the caller's state-lock section and the
  // creation bindings' section within it (the caller holds the creation
  // transition lock around both). `catalogCommit`: the step
  // of a committed project catalog.
  static std::optional<DirectoryNotice> lifecycleStep(CreationBox& creation, const EngineBox& box, Ecosystem eco,
                                                      std::optional<bool> hostOnline, bool sourceChanged,
                                                      bool catalogCommit);
  // Starts the publishing task of a notice.
  void startDirectoryPublish(Ecosystem eco, DirectoryNotice notice, IsCurrent commit,
                             std::optional<ThreadCatalogFactsWire> catalog, bool inlineOnly);
  support::Task<void> sendDirectoryNotice(Ecosystem eco, std::optional<bool> online, std::uint64_t revision,
                                          std::vector<NoticeTarget> targets, IsCurrent commit);

 private:
  support::Task<void> publishDirectoryLifecycle(Ecosystem eco, DirectoryNotice notice, IsCurrent commit,
                                                std::optional<ThreadCatalogFactsWire> catalog, bool inlineOnly);

  EngineCore& core_;
  Locked<std::function<std::vector<support::Bytes>()>> agentConfigCatalog_;
};

}  // namespace varn::connector
