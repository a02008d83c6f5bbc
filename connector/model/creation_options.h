#pragma once
// The values that travel between an ecosystem's creation-options resolvers,
// the host page cache's option pages and the engine: options and their
// payloads, authority snapshots, provider-status entries and sources, the
// budgets and tickets of authority attempts, and the probes a page fetch
// answers with (the resolver protocols are
// connector/engine/contracts/creation_options.h).

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "domain/approval_mode.h"
#include "support/clock.h"
#include "support/enum_names.h"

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

// A directory gate: the directories an ecosystem may work in.
using DirectoryGate = std::function<std::set<std::string>()>;

}  // namespace varn::connector
