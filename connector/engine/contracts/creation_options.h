#pragma once
// What an ecosystem's thread creation offers the engine: its creation source,
// its creation-options resolvers, and the values that travel between the
// host page cache's option fetches and the engine (probes, tickets, budgets,
// provider status). The engine keeps one source and one resolver per
// ecosystem in its creation registrations; the application implements the
// protocols per ecosystem, the host page cache (connector/page_cache/) serves
// the pages built from them.
//
// `CreationOptionsService` is the one place that asks a resolver: it applies
// the rules every ecosystem shares (opencode is never asked; a model read may
// name only a directory the gate admits) and turns every failure into an
// `unavailable` payload with a short kebab-case reason.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "connector/model/creation_configuration_wire.h"
#include "connector/model/thread_catalog_facts_wire.h"
#include "domain/approval_mode.h"
#include "domain/thread_creation_status.h"
#include "domain/thread_selection.h"
#include "support/async_stream.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/enum_names.h"
#include "support/task.h"

namespace varn::connector {

// One selectable provider or model.
struct CreationOption {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> detail;
  bool isDefault = false;
  std::vector<domain::ThinkingStop> thinkingOptions;
  friend bool operator==(const CreationOption& a, const CreationOption& b);
};

namespace creation_options_payload {
struct Options {
  std::vector<CreationOption> options;
  friend bool operator==(const Options& a, const Options& b);
};
struct Unavailable {
  std::string reason;
  friend bool operator==(const Unavailable& a, const Unavailable& b);
};
}  // namespace creation_options_payload

using CreationOptionsPayload = std::variant<creation_options_payload::Options, creation_options_payload::Unavailable>;

// Whether a page was confirmed by its authoritative source.
VARN_ENUM(CreationOptionsAuthority, authoritative, unknown)

struct CreationOptionsAuthoritySnapshot {
  std::vector<CreationOption> rows;
  CreationOptionsAuthority authority = CreationOptionsAuthority::unknown;
  friend bool operator==(const CreationOptionsAuthoritySnapshot& a, const CreationOptionsAuthoritySnapshot& b);
};

// `observe`: report the status the source has; `refresh`: refresh it first.
VARN_ENUM(ProviderStatusIntent, observe, refresh)

// One provider's status entry; snapshots sort by `id`.
struct ProviderStatusEntry {
  std::string id;
  std::string label;
  bool enabled = false;
  std::string status;
  std::optional<std::string> failure;
  friend bool operator==(const ProviderStatusEntry& a, const ProviderStatusEntry& b);
};

// A source's provider-status answer.
struct ProviderStatusSource {
  std::vector<ProviderStatusEntry> entries;
  bool refreshAcknowledged = false;
  std::optional<support::Instant> refreshReadStartedAt;
  friend bool operator==(const ProviderStatusSource& a, const ProviderStatusSource& b);
};

// What an authority attempt may spend.
struct AuthorityAttemptBudget {
  support::Instant deadline;
  std::function<bool()> isCancelled;  // thread-safe; true once the attempt was abandoned
};

// Handed to a probe fetch: an optional model refresh budget, and whether the
// fetch entered its resolver (set under `lock`).
struct CreationOptionsProbeTicket {
  std::optional<AuthorityAttemptBudget> modelRefreshBudget;
  std::mutex lock;
  bool entered = false;  // guarded by lock

  void markEntered() {
    std::lock_guard guard(lock);
    entered = true;
  }
  bool hasEntered() {
    std::lock_guard guard(lock);
    return entered;
  }
};

// The engine instance, binding and resolver epoch a probe answer belongs to.
struct CreationOptionsProbeDomain {
  std::string processInstance;
  std::uint64_t sourceID = 0;
  std::uint64_t resolverEpoch = 0;
  friend bool operator==(const CreationOptionsProbeDomain& a, const CreationOptionsProbeDomain& b);
};

struct CreationOptionsProbe {
  CreationOptionsPayload payload;
  CreationOptionsAuthority authority = CreationOptionsAuthority::unknown;
  CreationOptionsProbeDomain domain;
  friend bool operator==(const CreationOptionsProbe& a, const CreationOptionsProbe& b);
};

struct ProviderStatusProbe {
  std::vector<ProviderStatusEntry> entries;
  bool refreshAcknowledged = false;
  CreationOptionsProbeDomain domain;
  std::optional<support::Instant> refreshReadStartedAt;
  friend bool operator==(const ProviderStatusProbe& a, const ProviderStatusProbe& b);
};

// --- the resolver protocols ------------------------------------------------------

class CreationOptionsResolving {
 public:
  virtual ~CreationOptionsResolving() = default;
  virtual support::Task<std::vector<CreationOption>> providers() = 0;
  virtual support::Task<std::vector<CreationOption>> models(std::string provider,
                                                            std::optional<std::string> directory) = 0;
};

class CreationOptionsAuthorityResolving : public virtual CreationOptionsResolving {
 public:
  virtual support::Task<CreationOptionsAuthoritySnapshot> providerAuthority() = 0;
  virtual support::Task<CreationOptionsAuthoritySnapshot> modelAuthority(std::string provider,
                                                                         std::optional<std::string> directory) = 0;
};

// A resolver whose model refresh honours a scoped budget.
class ScopedModelRefreshResolving : public virtual CreationOptionsAuthorityResolving {
 public:
  virtual support::Task<CreationOptionsAuthoritySnapshot> refreshModelAuthority(std::string provider,
                                                                                std::string directory,
                                                                                AuthorityAttemptBudget budget) = 0;
};

class ProviderStatusResolving : public virtual CreationOptionsAuthorityResolving {
 public:
  virtual support::Task<ProviderStatusSource> providerStatus(ProviderStatusIntent intent,
                                                             AuthorityAttemptBudget budget) = 0;
};

// --- the creation source -------------------------------------------------------------

// The per-ecosystem thread creation source.
class CreationSourcing {
 public:
  virtual ~CreationSourcing() = default;
  // The identity of the connection whose provider and project signals belong
  // to this source; none by default.
  virtual const void* providerNoticeSource() const { return nullptr; }
  virtual void setPendingCreateAgent(std::optional<std::string> agent);
  virtual support::Task<ThreadCatalogFactsWire> catalog() = 0;
  virtual support::Task<domain::HostCreationResult> create(std::string operationID,
                                                           domain::ThreadSelection selection) = 0;
  virtual support::Task<domain::HostCreationResult> lookup(std::string operationID,
                                                           std::optional<std::string> remoteID) = 0;
  // Default: `lookup` without a remote id, made into a status.
  virtual support::Task<domain::ThreadCreationStatus> creationStatus(std::string operationID);
  // Default: none.
  virtual std::optional<support::AsyncStream<domain::ThreadCreationStatus>> watchCreationProgress(
      std::string operationID);
  // Default: `unavailable`.
  virtual support::Task<CreationConfigurationWire::Outcome> confirmCreationConfiguration(
      std::string operationID, std::string agentID, domain::ThreadSelection selection);
  virtual support::Task<domain::HostCreationCancellationResult> cancel(std::string operationID,
                                                                       std::optional<std::string> remoteID) = 0;
};

// The thread-creation fence over the creation write directory
// ("CreationOperations"), built with the host page cache's codecs.
//
// `reserve` claims a creation operation (scope and operation id) for the bytes
// of the request, once and for good, across restarts: `reserved` lets the
// caller create, `alreadyReserved` means the same request came again,
// `conflicting` that another request claimed the operation. `matches` asks
// whether the bytes are those that claimed it. File-system errors throw.
VARN_ENUM(CreationReservation, reserved, alreadyReserved, conflicting)

class CreationExecutionFence {
 public:
  virtual ~CreationExecutionFence() = default;
  virtual support::Task<CreationReservation> reserve(std::string scope, std::string operationID,
                                                     support::Bytes payload) = 0;
  virtual support::Task<bool> matches(std::string scope, std::string operationID, support::Bytes payload) = 0;
};

// A directory gate: the directories an ecosystem may work in.
using DirectoryGate = std::function<std::set<std::string>()>;

// --- the service ------------------------------------------------------------------------

struct CreationOptionsService {
  // The resolver of an ecosystem (by raw value), or none.
  std::function<std::shared_ptr<CreationOptionsResolving>(std::string_view eco)> resolver;
  // The directories a model read of an ecosystem may name.
  std::function<std::set<std::string>(std::string_view eco)> directoryGate;

  struct AuthorityAnswer {
    CreationOptionsPayload payload;
    std::optional<CreationOptionsAuthoritySnapshot> authority;
  };

  // The options of an ecosystem: its providers, or one provider's models.
  // Never throws: failures are `unavailable`.
  support::Task<CreationOptionsPayload> options(std::string eco, std::optional<std::string> provider,
                                                std::optional<std::string> directory) const;
  // The same with the resolver's authority snapshot when it gives one.
  support::Task<AuthorityAnswer> authority(std::string eco, std::optional<std::string> provider,
                                           std::optional<std::string> directory,
                                           std::optional<AuthorityAttemptBudget> modelRefreshBudget) const;
  // The rich provider status ("paseo" only); none for other ecosystems and
  // resolvers without it; the source's own errors pass through.
  support::Task<std::optional<ProviderStatusSource>> providerStatus(std::string eco, ProviderStatusIntent intent,
                                                                    AuthorityAttemptBudget budget) const;

  // "rpc-failure" and "timeout" for the two git transport failures,
  // "query-failed" for any other error.
  static std::string unavailableReason(const std::exception_ptr& error);
};

}  // namespace varn::connector
