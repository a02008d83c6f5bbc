/*
 * Implements the comparisons, small lock-guarded objects and attempt helpers behind the option
 * pages. CancelFlag and PermitNode guard their state with a lock of their own, while the functions
 * that read or change an attempt take none and leave locking to the caller. A permit request is
 * met from two sides, one storing a waiter and one settling it, in either order; the settled bit
 * decides who ends up owning the waiter.
 */
#include "connector/page_cache/page_cache_option_records.h"

#include <mutex>
#include <tuple>
#include <utility>

namespace varn::connector {

bool operator==(const ModelKey& a, const ModelKey& b) { return a.provider == b.provider && a.path == b.path; }
bool operator<(const ModelKey& a, const ModelKey& b) {
  return std::tie(a.provider, a.path) < std::tie(b.provider, b.path);
}

bool operator==(const OptionRecord& a, const OptionRecord& b) { return a.payload == b.payload && a.life == b.life; }

void CancelFlag::set() {
  std::lock_guard guard(lock_);
  value_ = true;
}

bool CancelFlag::isSet() const {
  std::lock_guard guard(lock_);
  return value_;
}

OptionSlot::OptionSlot() = default;
OptionSlot::~OptionSlot() = default;

AuthorityAttempt::AuthorityAttempt(std::uint64_t taskID, std::uint64_t begunRevision, std::int64_t generation,
                                   std::uint64_t sourceID, std::uint64_t optionsEpoch,
                                   std::shared_ptr<OptionSlot> slot, std::string eco,
                                   std::optional<ModelKey> modelKey)
    : taskID(taskID),
      begunRevision(begunRevision),
      generation(generation),
      sourceID(sourceID),
      optionsEpoch(optionsEpoch),
      slot(std::move(slot)),
      eco(std::move(eco)),
      modelKey(std::move(modelKey)) {}

AuthorityAttempt::~AuthorityAttempt() {
  // Each link we solely own is emptied before it goes, so its destructor
  // finds no chain; a link someone else still holds keeps the rest.
  std::shared_ptr<AuthorityAttempt> next = std::move(followAttempt);
  // With a chain B, C behind this attempt, C is moved out of B first, so assigning it to `next`
  // destroys B with an empty link.
  while (next && next.use_count() == 1) {
    std::shared_ptr<AuthorityAttempt> after = std::move(next->followAttempt);
    next = std::move(after);
  }
}

std::uint64_t AuthorityAttempt::addConsumer(CreationOptionsRead read) {
  // Counting up before use makes the first id 1, which leaves 0 free to mean that no reader was
  // registered.
  ++nextConsumer;
  consumers[nextConsumer] = read;
  return nextConsumer;
}

PermitNode::PermitNode(bool legacy, std::optional<support::Instant> deadline,
                       std::shared_ptr<AuthorityAttempt> attempt, std::optional<LegacyPermitScope> scope)
    : legacy(legacy), deadline(deadline), attempt(std::move(attempt)), scope(std::move(scope)) {}

bool PermitNode::store(support::detail::PendingHandler<void(bool)>& continuation) {
  std::lock_guard guard(lock_);
  if (settled_) return false;
  continuation_ = std::move(continuation);
  return true;
}

support::detail::PendingHandler<void(bool)> PermitNode::settle() {
  std::lock_guard guard(lock_);
  if (settled_) return {};
  settled_ = true;
  // The waiter is handed out rather than called here, so it does not run under this lock.
  return std::move(continuation_);
}

bool PermitNode::settled() const {
  std::lock_guard guard(lock_);
  return settled_;
}

void tighten(AuthorityAttempt& attempt, std::optional<support::Instant> preset) {
  if (!preset) return;
  if (!attempt.deadline || *preset < *attempt.deadline) attempt.deadline = preset;
}

bool sameRichRefresh(const AuthorityAttempt& attempt, const AuthorityAttempt& origin) {
  // Task ids are not compared: two separate attempts match as long as they began from the same
  // page state.
  return attempt.rich && attempt.need == ProviderStatusIntent::refresh && attempt.slot == origin.slot &&
         attempt.generation == origin.generation && attempt.sourceID == origin.sourceID &&
         attempt.optionsEpoch == origin.optionsEpoch && attempt.begunRevision == origin.begunRevision;
}

SnapshotStep stamp(SnapshotStep step, CreationOptionsRead intent, bool entered) {
  if (auto* done = std::get_if<snapshot_step::Done>(&step)) {
    // The flag is assigned, not merged, because one outcome is copied to several readers: after a
    // resolver run a force reader gets true and a revalidate reader false.
    done->record.life.forceExecuted = intent == CreationOptionsRead::force && entered;
  } else if (auto* invalidated = std::get_if<snapshot_step::Invalidated>(&step)) {
    invalidated->entered = entered;
  }
  return step;
}

}  // namespace varn::connector
