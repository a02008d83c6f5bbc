#pragma once
// Private to the page cache: the records of the creation-options pages (the
// provider page and one model page per provider and path), the rich provider
// status, and the work in flight on them: authority attempts, options
// permit requests and the cancel flag. Guarded by `PageCacheCore::lock`
// unless a field names another lock.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "connector/engine/contracts/creation_options.h"
#include "connector/model/creation_options_wire.h"
#include "connector/page_cache/page_cache.h"
#include "connector/page_cache/option_page_reads.h"
#include "support/clock.h"
#include "support/detail/pending_handler.h"
#include "support/go.h"
#include "support/ranked_mutex.h"
#include "support/task_handle.h"

namespace varn::connector {

struct ModelKey {
  std::string provider;
  std::string path;  // canonical
  friend bool operator==(const ModelKey& a, const ModelKey& b);
  friend bool operator<(const ModelKey& a, const ModelKey& b);
};

// The last accepted successful read of an option page.
struct AcceptedSuccess {
  std::vector<CreationOption> rows;
  std::string processInstance;
  std::uint64_t sourceID = 0;
  std::uint64_t resolverEpoch = 0;
  std::uint64_t successVersion = 0;
  std::uint64_t verification = 0;
  support::Instant acceptedAt{};
  std::string refresh;  // "fresh", "authoritativeEmpty" or "renewed"
};

// The entries of the rich status while an acknowledged refresh backs them.
struct RichProof {
  std::vector<ProviderStatusEntry> identity;
  std::uint64_t catalogEpoch = 0;
  std::uint64_t verification = 0;
  support::Instant acceptedAt{};
  std::string processInstance;
  std::uint64_t sourceID = 0;
  std::uint64_t resolverEpoch = 0;
  std::string refresh;  // "fresh", "renewed" or "authoritativeEmpty"
};

struct RichStatus {
  std::vector<ProviderStatusEntry> entries;
  std::uint64_t successVersion = 0;
  std::uint64_t readRevision = 0;
  std::optional<RichProof> proof;
};

// The notice an ecosystem keeps.
struct StoredProviderNotice {
  std::uint64_t sourceID = 0;
  std::int64_t bridgeEpoch = 0;
  support::Instant seenAt{};
  std::vector<ProviderStatusEntry> entries;
};

class AuthorityAttempt;
class OptionSlot;

// One read step of an option snapshot, and an attempt's outcome.
namespace snapshot_step {
struct Done {
  OptionRecord record;
};
struct Observed {
  std::shared_ptr<OptionSlot> slot;
};
struct Invalidated {
  std::shared_ptr<OptionSlot> slot;
  bool entered = false;
};
}  // namespace snapshot_step
using SnapshotStep = std::variant<snapshot_step::Done, snapshot_step::Observed, snapshot_step::Invalidated>;

struct CompletedModelRefresh {
  std::uint64_t taskID = 0;
  std::int64_t generation = 0;
  OptionRecord record;
  bool entered = false;
};

// Set once, from any thread, when an attempt is to stop: its deadline passed,
// its fetch was cancelled, or nobody waits for it any more.
class CancelFlag {
 public:
  void set();
  bool isSet() const;

 private:
  mutable support::RankedMutex lock_{support::LockRank::leaf, "CancelFlag"};
  bool value_ = false;  // guarded by lock_
};

// One creation-options page: the provider page or a model page.
class OptionSlot {
 public:
  OptionSlot();
  ~OptionSlot();

  std::optional<CreationOptionsPayload> payload;
  std::optional<std::string> failedReason;
  std::optional<support::TaskHandle<CreationOptionsPayload>> task;
  std::uint64_t legacyTaskID = 0;
  std::uint64_t legacyBegunRevision = 0;
  std::int64_t legacyGeneration = 0;
  std::uint64_t legacySourceID = 0;
  std::uint64_t legacyEpoch = 0;
  support::Go legacyFinished;
  std::uint64_t readRevision = 0;
  bool resolverEntered = false;
  std::optional<AcceptedSuccess> accepted;
  std::optional<CreationOptionsProbeDomain> displayDomain;
  std::optional<RichStatus> rich;
  std::shared_ptr<AuthorityAttempt> authority;
  std::optional<support::Instant> readCutoff;
  bool readLaunchRefused = false;
  support::Go go;
  std::optional<CompletedModelRefresh> completedModelRefresh;
  std::uint64_t modelQueryOrder = 0;
  std::int64_t modelQueryReaders = 0;
};

// One authoritative refresh of an option page or of the rich provider status.
class AuthorityAttempt {
 public:
  AuthorityAttempt(std::uint64_t taskID, std::uint64_t begunRevision, std::int64_t generation,
                   std::uint64_t sourceID, std::uint64_t optionsEpoch, std::shared_ptr<OptionSlot> slot,
                   std::string eco, std::optional<ModelKey> modelKey);
  // Lets go of the chain of follow attempts one by one: a chain of many
  // thousand attempts must not unwind through as many nested destructors.
  ~AuthorityAttempt();
  AuthorityAttempt(const AuthorityAttempt&) = delete;
  AuthorityAttempt& operator=(const AuthorityAttempt&) = delete;

  // Registers a reader (cache lock held); ids start at 1 and are never reused.
  std::uint64_t addConsumer(CreationOptionsRead read);

  const std::uint64_t taskID;
  const std::uint64_t begunRevision;
  const std::int64_t generation;
  const std::uint64_t sourceID;
  const std::uint64_t optionsEpoch;
  const std::shared_ptr<OptionSlot> slot;
  const std::string eco;
  const std::optional<ModelKey> modelKey;
  bool resolverEntered = false;
  bool running = false;
  std::optional<SnapshotStep> outcome;
  const support::Go finished;
  std::optional<support::TaskHandle<void>> task;
  bool rich = false;
  ProviderStatusIntent need = ProviderStatusIntent::observe;
  std::optional<support::Instant> deadline;
  const std::shared_ptr<CancelFlag> cancelFlag = std::make_shared<CancelFlag>();
  std::map<std::uint64_t, CreationOptionsRead> consumers;
  std::uint64_t nextConsumer = 0;
  std::optional<std::uint64_t> permitNodeID;
  bool permitGranted = false;
  std::optional<ProviderStatusRecord> richRecord;
  bool ackAccepted = false;
  std::optional<ProviderNotice> pendingProviderNotice;
  std::shared_ptr<AuthorityAttempt> followAttempt;
};

// What a plain option page fetch waits for a permit for.
struct LegacyPermitScope {
  std::string eco;
  std::int64_t generation = 0;
  std::shared_ptr<OptionSlot> slot;
  std::optional<ModelKey> modelKey;
  std::optional<std::string> path;
  std::uint64_t optionsEpoch = 0;
  std::uint64_t readRevision = 0;
};

// One request of an options permit.
class PermitNode {
 public:
  PermitNode(bool legacy, std::optional<support::Instant> deadline, std::shared_ptr<AuthorityAttempt> attempt,
             std::optional<LegacyPermitScope> scope);

  std::uint64_t id = 0;
  const bool legacy;
  const std::optional<support::Instant> deadline;
  const std::shared_ptr<AuthorityAttempt> attempt;
  const std::optional<LegacyPermitScope> scope;

  // Stores the waiter unless the node was settled; moves it only when stored.
  bool store(support::detail::PendingHandler<void(bool)>& continuation);
  // Settles the node: the first caller gets the continuation (when one was
  // stored), every later one an empty handler.
  support::detail::PendingHandler<void(bool)> settle();
  bool settled() const;

 private:
  mutable support::RankedMutex lock_{support::LockRank::leaf, "PermitNode"};
  support::detail::PendingHandler<void(bool)> continuation_;  // guarded by lock_
  bool settled_ = false;                                       // guarded by lock_
};

// Whether the page that work began for is still the one in the cache.
enum class SlotIdentity { current, revised, gone };

// Moves the attempt's deadline to `preset` when that is earlier (or the
// attempt has none); a deadline only moves earlier.
void tighten(AuthorityAttempt& attempt, std::optional<support::Instant> preset);
// Whether `attempt` is a rich refresh of the same page state as `origin`.
bool sameRichRefresh(const AuthorityAttempt& attempt, const AuthorityAttempt& origin);
// The step as the reader who asked with `intent` sees it.
SnapshotStep stamp(SnapshotStep step, CreationOptionsRead intent, bool entered);

}  // namespace varn::connector
