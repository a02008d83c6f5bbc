#include "store/snapshot_message_merge.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory_resource>
#include <unordered_map>
#include <unordered_set>

#include "domain/image_journey.h"
#include "domain/transcript_ordering.h"
#include "store/file_denial_alias_rules.h"
#include "store/message_merge_decisions.h"
#include "store/tool_call_folding.h"

namespace varn::store {

namespace {

// A message, its parts and its text lie apart in memory. Asking for them in
// three steps (the record, then its parts, then the first part's text), each
// a few messages ahead of the last, lets a pass over a list far larger than
// the caches wait for memory once instead of three times per message.
constexpr std::size_t kPrefetchAhead = 18;

void prefetchRecord(const ChatMessage& m) {
  const char* record = reinterpret_cast<const char*>(&m);
  for (std::size_t line = 0; line < sizeof(ChatMessage); line += 64) __builtin_prefetch(record + line);
}

void prefetchParts(const ChatMessage& m) {
  if (!m.parts.empty()) __builtin_prefetch(m.parts.data());
}

void prefetchText(const ChatMessage& m) {
  if (m.parts.empty()) return;
  if (const TextPart* text = m.parts.front().asText()) __builtin_prefetch(text->content.data());
}

bool sameCoordinate(const std::optional<TranscriptCoordinate>& a, const std::optional<TranscriptCoordinate>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

bool inScopeOf(const ChatMessage& message, const std::string& scope) {
  return message.position && textEquals(message.position->scope, scope);
}

bool inRanges(const std::vector<ClosedRange>& ranges, std::int64_t value) {
  return std::any_of(ranges.begin(), ranges.end(), [&](const ClosedRange& r) { return r.contains(value); });
}

// Live-stream ranges this small are looked up id by id; larger ones make the
// merge scan the list once.
std::uint64_t rangeCount(const std::vector<ClosedRange>& ranges) {
  std::uint64_t total = 0;
  for (const auto& range : ranges) {
    if (range.upper < range.lower) continue;
    const auto width = static_cast<std::uint64_t>(range.upper) - static_cast<std::uint64_t>(range.lower) + 1;
    if (width == 0 || total + width < total) return std::numeric_limits<std::uint64_t>::max();
    total += width;
  }
  return total;
}

}  // namespace

// One merge. While it runs, stored messages never move: a changed message is
// written in place, a new one appended, a removed one only marked dead; the
// list is closed up and put in order once at the end. The index's id and
// lookup parts follow every change at once; its position and merge parts
// stay as they were at the start (the merge's own position index and working
// merges are those plus the changes the merge makes to them) and are brought
// in step at the end.
class SnapshotMessageMerge {
 public:
  SnapshotMessageMerge(const SnapshotMessageMergeInput& input, SnapshotMessageMergeStore& store)
      : in_(input),
        st_(store),
        messages_(store.messages),
        index_(store.index),
        startSize_(store.messages.size()),
        startSorted_(store.index.isSorted()),
        startUnique_(store.index.size() == store.messages.size()),
        longView_(input.messages.size() > store.messages.size()) {
    index_.bind(messages_);
  }

  SnapshotMessageMergeResult run() {
    primeView();
    group();
    // Each id stores or changes at most one message, and the working sets
    // hold at most one entry per id: made big enough at once, they neither
    // move their messages nor rehash their nodes while a long view goes in
    // (at 50,000 messages every such pass waits on memory).
    result_.upserted.reserve(order_.size());
    touched_.reserve(order_.size());
    positionOverlay_.reserve(order_.size());
    // At most the stored messages' ids are not new: the rest are stamped.
    if (order_.size() > startSize_) {
      st_.messageMutations.reserve(st_.messageMutations.size() + (order_.size() - startSize_));
      index_.reserveIDs(index_.size() + (order_.size() - startSize_));
      // The ids carrying a merge go into both working merge sets (and the
      // appended ones into the index's merge part at the end).
      appendedMerges_.reserve(carriers_);
      touchedMerges_.reserve(carriers_);
      appendedRank_.reserve(carriers_);
    }
    primeStored();
    for (std::size_t k = 0; k < order_.size(); ++k) {
      prefetchAhead(k);
      mergeID(order_[k]);
    }
    if (in_.replacesSeeds) replaceSeeds();
    finish();
    return std::move(result_);
  }

 private:
  using Parts = LocalMessageIndex::Parts;
  static constexpr unsigned kLive = Parts::kIDs | Parts::kLookups;
  // Texts and sets of the merge's own, in its arena (`arena_`).
  using WorkingKey = std::pmr::string;
  using WorkingIDSet = std::pmr::unordered_set<WorkingKey, support::CanonicalHash, support::CanonicalEqual>;
  using WorkingKeyMap =
      std::pmr::unordered_map<WorkingKey, WorkingKey, support::CanonicalHash, support::CanonicalEqual>;
  using PositionOverlay =
      std::pmr::unordered_map<WorkingKey, std::optional<std::string>, support::CanonicalHash, support::CanonicalEqual>;

  // --- grouping ---------------------------------------------------------------

  // Groups the view's copies by id in one open-addressing table over view
  // offsets (a view holds far fewer than 2^32 messages): a long view is
  // grouped without an allocation per id, and the table stays small enough
  // to be found in the cache. The ids are hashed first, in the view's order,
  // so that each id's slot can be asked for a few ids ahead: the table of a
  // whole view of a long transcript outgrows the nearer caches, and each id
  // waiting there for its slot was most of the grouping's time.
  void group() {
    struct Slot {
      std::size_t hash = 0;
      std::uint32_t first = kNoCopy;  // the id's first copy
      std::uint32_t last = kNoCopy;   // its last copy so far
    };
    constexpr std::size_t kSlotsAhead = 16;
    constexpr std::size_t kRecordsAhead = 16;
    const std::size_t count = in_.messages.size();
    nextCopy_.assign(count, kNoCopy);
    idHashes_.resize(count);
    std::vector<std::uint32_t> grouped;  // the offsets outside a retired scope, in order
    grouped.reserve(count);
    const support::CanonicalHash hashOf;
    // The pass reads a few fields of records far apart: their lines, then
    // the id's text, are asked for ahead.
    const auto fields = [](const ChatMessage& m) {
      __builtin_prefetch(&m.id);
      __builtin_prefetch(&m.position);
      __builtin_prefetch(&m.version);
    };
    for (std::size_t i = 0; i < count; ++i) {
      if (i + kRecordsAhead < count) fields(in_.messages[i + kRecordsAhead]);
      if (i + kRecordsAhead / 2 < count) __builtin_prefetch(in_.messages[i + kRecordsAhead / 2].id.data());
      const ChatMessage& message = in_.messages[i];
      const auto& coordinate = message.position ? message.position : message.version;
      if (coordinate && in_.isRetiredScope && in_.isRetiredScope(message.agentID, coordinate->scope)) continue;
      idHashes_[i] = hashOf(message.id);
      grouped.push_back(static_cast<std::uint32_t>(i));
    }
    std::size_t capacity = 16;
    while (capacity < count + count / 2) capacity *= 2;
    std::vector<Slot> slots(capacity);
    for (std::size_t j = 0; j < grouped.size(); ++j) {
      if (j + kSlotsAhead < grouped.size()) {
        __builtin_prefetch(&slots[idHashes_[grouped[j + kSlotsAhead]] & (capacity - 1)]);
      }
      const std::uint32_t i = grouped[j];
      const ChatMessage& message = in_.messages[i];
      const std::size_t hash = idHashes_[i];
      for (std::size_t at = hash & (capacity - 1);; at = (at + 1) & (capacity - 1)) {
        Slot& slot = slots[at];
        if (slot.first == kNoCopy) {
          slot = Slot{hash, i, i};
          order_.push_back(i);
          if (longView_ && message.identityMerge) ++carriers_;
          break;
        }
        if (slot.hash == hash && textEquals(in_.messages[slot.first].id, message.id)) {
          nextCopy_[slot.last] = i;
          slot.last = i;
          break;
        }
      }
    }
  }

  // The copy the view's copies of one id agree on, or null.
  const ChatMessage* winner(std::size_t first) const {
    if (nextCopy_[first] == kNoCopy) return &in_.messages[first];
    std::vector<const ChatMessage*> copies;
    for (std::size_t i = first; i != kNoCopy; i = nextCopy_[i]) copies.push_back(&in_.messages[i]);
    return TolmRules::inBatchWinnerAmong(copies);
  }

  // The pass below asks for the messages kPrefetchAhead ahead of the one it
  // merges, so the first ones of a view, and the stored messages that the
  // view's first message finds, are asked for here: all of a short view (a
  // timeline head) would otherwise wait for memory one message at a time.
  // The records go first, so that their parts and texts, read through them,
  // come in one wait for all. The lists are walked with their iterators:
  // indexing the deque here made the compiler call the deque's iterator
  // arithmetic out of line in the pass as well (3% more instructions in a
  // whole-view merge).
  template <class Iterator>
  static void prime(Iterator from, Iterator end) {
    std::array<const ChatMessage*, kPrefetchAhead> first{};
    std::size_t count = 0;
    for (; from != end && count < first.size(); ++from) first[count++] = &*from;
    for (std::size_t j = 0; j < count; ++j) prefetchRecord(*first[j]);
    for (std::size_t j = 0; j < std::min(count, kPrefetchAhead * 2 / 3); ++j) prefetchParts(*first[j]);
    for (std::size_t j = 0; j < std::min(count, kPrefetchAhead / 3); ++j) prefetchText(*first[j]);
  }
  void primeView() const { prime(in_.messages.begin(), in_.messages.end()); }
  void primeStored() const {
    if (order_.empty()) return;
    const auto first = index_.find(in_.messages[order_.front()].id);
    if (!first) return;
    prime(messages_.begin() + static_cast<std::ptrdiff_t>(*first), messages_.end());
  }

  // The merge compares each view message with its stored copy, which
  // usually comes next in the list: both are asked for ahead.
  void prefetchAhead(std::size_t k) const {
    const auto each = [&](std::size_t ahead, void (*touch)(const ChatMessage&)) {
      if (k + ahead < order_.size()) touch(in_.messages[order_[k + ahead]]);
      if (nextStored_ + ahead < messages_.size()) touch(messages_[nextStored_ + ahead]);
    };
    each(kPrefetchAhead, prefetchRecord);
    each(kPrefetchAhead * 2 / 3, prefetchParts);
    each(kPrefetchAhead / 3, prefetchText);
    // Its id's entries in the id index and the stamps, which a long view's
    // new ids find far outside the caches (the stamp's shard first). A view
    // no longer than the store mostly names stored messages, found where the
    // last one was and seldom stamped: it asks for neither.
    if (!longView_) return;
    if (k + kPrefetchAhead * 2 / 3 < order_.size()) {
      st_.messageMutations.prefetch(idHashes_[order_[k + kPrefetchAhead * 2 / 3]], false);
    }
    if (k + kPrefetchAhead / 3 < order_.size()) {
      const std::size_t hash = idHashes_[order_[k + kPrefetchAhead / 3]];
      st_.messageMutations.prefetch(hash, true);
      index_.prefetchID(hash);
    }
  }

  // --- one id -------------------------------------------------------------------

  void mergeID(std::size_t first) {
    const std::string& id = in_.messages[first].id;
    const ChatMessage* winning = winner(first);
    if (!winning) {
      remember(TranscriptSyncError::versionConflict, id, in_.messages[first].agentID);
      return;
    }
    // Valid until the list changes, which happens only once the decision is made.
    const auto currentOffset = storedOffset(id);
    const ChatMessage* current = currentOffset ? &messages_[*currentOffset] : nullptr;

    // The view's copy is read where it stands; it is copied only to take the
    // stored message's identity merge (and where a decision stores it).
    std::optional<ChatMessage> adopted;
    if (!winning->identityMerge && current && current->identityMerge &&
        current->identityMerge->validatesCanonical(*winning)) {
      adopted = *winning;
      adopted->identityMerge = current->identityMerge;
    }
    const ChatMessage& candidate = adopted ? *adopted : *winning;
    if (!TolmRules::metadataValid(candidate)) {
      remember(TranscriptSyncError::orderUnavailable, candidate.id, candidate.agentID);
      return;
    }
    if (TolmRules::isRetiredFileDenialAlias(candidate, messages_, index_)) return;
    if (const auto owner = aliasOwner(candidate.id)) {
      if (const auto issue = TolmRules::aliasReplayIssue(candidate, messages_[owner->offset], owner->proof)) {
        remember(*issue, candidate.id, candidate.agentID);
      }
      return;
    }
    std::optional<std::size_t> echoTarget;
    if (!in_.seed) {
      const auto offsets = index_.inlineImageOffsets(candidate.agentID);
      const auto matches = TolmRules::inlineEchoMatches(candidate, messages_, &offsets);
      if (matches.size() >= 2) {
        remember(TranscriptSyncError::identityConflict, candidate.id, candidate.agentID);
        return;
      }
      if (matches.size() == 1) echoTarget = matches.front();
    }
    // The candidate's position key, made once for the checks and the
    // merge's own position index.
    WorkingKey candidateKey(&arena_);
    if (candidate.position && !holdsOwnPlace(candidate, current, currentOffset)) {
      LocalMessageIndex::writePositionKey(candidateKey, candidate.agentID, *candidate.position);
      if (!positionFree(candidate, candidateKey, echoTarget)) {
        remember(TranscriptSyncError::orderUnavailable, candidate.id, candidate.agentID);
        return;
      }
    }

    const bool coverage = in_.messageCoverage.contains(candidate.agentID);
    MergeDecision decision = TolmRules::decide(candidate, current, in_.read, st_.messageMutations,
                                               in_.qualifiedRead, coverage, in_.seed);
    if (current) {
      const auto proof = candidate.fileDenialAlias();
      if ((proof && proof->represents(*current, candidate)) ||
          TolmRules::coveredFileDenialCorrectsDone(candidate, *current, messages_, index_)) {
        decision = merge_decision::Accept{candidate};
      }
    }
    std::vector<std::size_t> replaced;
    if (candidate.identityMerge && !identityGate(candidate, current, replaced, decision)) return;

    if (const auto* reject = std::get_if<merge_decision::Reject>(&decision)) {
      remember(reject->issue, candidate.id, candidate.agentID);
      return;
    }
    if (auto* accept = std::get_if<merge_decision::Accept>(&decision)) {
      acceptMessage(candidate, std::move(accept->message), echoTarget, replaced, coverage, std::move(candidateKey));
    }
  }

  // A position another message holds refuses the candidate, unless that
  // message is its echo target or the legacy alias its proof stands for.
  // `key` is the candidate's position key.
  bool positionFree(const ChatMessage& candidate, std::string_view key, std::optional<std::size_t> echoTarget) const {
    std::optional<std::string> holder;
    if (const auto changed = positionOverlay_.find(key); changed != positionOverlay_.end()) {
      holder = changed->second;
    } else {
      // The key as the merge found it: free when the index records the
      // candidate's id alone under it (wherever that message stands now).
      const auto held = index_.positions_.find(key);
      if (held == index_.positions_.end()) return true;
      if (held->second.size() == 1) {
        bool sole = false;
        held->second.forEach([&](const std::string& id) { sole = textEquals(id, candidate.id); });
        if (sole) return true;
      }
      holder = storedPositionHolder(held->second);
    }
    if (!holder || textEquals(*holder, candidate.id)) return true;
    if (echoTarget && textEquals(messages_[*echoTarget].id, *holder)) return true;
    const auto holderOffset = index_.find(*holder);
    const ToolCallPart* call = candidate.singleToolCall();
    return holderOffset && call && call->fileDenialAlias &&
           call->fileDenialAlias->represents(messages_[*holderOffset], candidate);
  }

  // The checks of a candidate carrying an identity merge; false when it is
  // refused (the issue is remembered). May change the decision.
  bool identityGate(const ChatMessage& candidate, const ChatMessage* current, std::vector<std::size_t>& replaced,
                    MergeDecision& decision) {
    const TranscriptIdentityMerge& merge = *candidate.identityMerge;
    replaced = replacedBy(merge, candidate.id);
    for (const std::size_t offset : replaced) {
      const ChatMessage& r = messages_[offset];
      if (!merge.represents(r) || (r.identityMerge && !merge.covers(*r.identityMerge))) {
        remember(TranscriptSyncError::identityConflict, candidate.id, candidate.agentID);
        return false;
      }
    }
    if (overlapsUncovered(merge, candidate.id)) {
      remember(TranscriptSyncError::identityConflict, candidate.id, candidate.agentID);
      return false;
    }
    for (const std::size_t offset : replaced) {
      const ChatMessage& r = messages_[offset];
      if (r.version && candidate.version && textEquals(r.version->scope, candidate.version->scope) &&
          r.version->value > candidate.version->value) {
        remember(TranscriptSyncError::staleRead, candidate.id, candidate.agentID);
        return false;
      }
    }
    if (in_.seed && !current && replaced.empty()) {
      decision = merge_decision::Accept{candidate};
      return true;
    }
    const bool sameMerge = current && current->identityMerge && *current->identityMerge == merge && replaced.empty();
    const bool proven = in_.qualifiedRead && !in_.seed &&
                        std::all_of(replaced.begin(), replaced.end(), [&](std::size_t offset) {
                          return replayProven(messages_[offset], candidate, merge);
                        });
    if (!sameMerge && !proven) {
      remember(TranscriptSyncError::staleRead, candidate.id, candidate.agentID);
      return false;
    }
    if (!merge.providerReplay) {
      decision =
          TolmRules::identityMergeDecision(candidate, current, in_.read, in_.qualifiedRead, st_.messageMutations);
    } else if (std::holds_alternative<merge_decision::Absorb>(decision) && current &&
               !(current->identityMerge && *current->identityMerge == merge)) {
      ChatMessage adopted = *current;
      adopted.identityMerge = merge;
      decision = merge_decision::Accept{std::move(adopted)};
    }
    return true;
  }

  // A replaced message is proven by the read when unchanged since it began,
  // or when its version lies in the merge's sources and is not after the
  // candidate's.
  bool replayProven(const ChatMessage& r, const ChatMessage& candidate, const TranscriptIdentityMerge& merge) const {
    if (in_.read && stampUnchanged(&in_.read->messages, st_.messageMutations, r.id)) return true;
    return r.version && textEquals(r.version->scope, merge.canonicalPosition.scope) &&
           inRanges(merge.sourceRanges, r.version->value) && candidate.version &&
           textEquals(candidate.version->scope, r.version->scope) && candidate.version->value >= r.version->value;
  }

  // Offsets, ascending, of the live messages other than `candidateID` whose
  // ids the merge names as sources.
  std::vector<std::size_t> replacedBy(const TranscriptIdentityMerge& merge, const std::string& candidateID) const {
    std::vector<std::size_t> offsets;
    auto consider = [&](std::size_t offset) {
      const std::string& id = messages_[offset].id;
      if (!textEquals(id, candidateID) && merge.sourcePosition(id)) offsets.push_back(offset);
    };
    if (!merge.isValid()) return offsets;
    if (merge.providerReplay) {
      if (const auto offset = index_.find(merge.canonicalMessageID)) consider(*offset);
      for (const auto& entry : merge.providerReplay->positions) {
        if (const auto offset = index_.find(entry.first)) consider(*offset);
      }
    } else if (rangeCount(merge.sourceRanges) <= std::max<std::uint64_t>(64, index_.size())) {
      for (const auto& range : merge.sourceRanges) {
        for (std::int64_t n = range.lower;; ++n) {
          if (const auto offset = index_.find(merge.sourceIDPrefix + std::to_string(n))) consider(*offset);
          if (n == range.upper) break;
        }
      }
    } else {
      for (std::size_t offset = 0; offset < messages_.size(); ++offset) {
        if (isLive(offset)) consider(offset);
      }
    }
    std::sort(offsets.begin(), offsets.end());
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    return offsets;
  }

  // Whether a live message other than the candidate carries a merge that
  // `merge` overlaps without covering it.
  bool overlapsUncovered(const TranscriptIdentityMerge& merge, const std::string& candidateID) const {
    auto conflicts = [&](const std::string& carrier, const TranscriptIdentityMerge& other) {
      return !textEquals(carrier, candidateID) && merge.overlaps(other) && !merge.covers(other);
    };
    for (const auto& carrier : index_.merges_.carriersOverlapping(merge)) {
      if (touched_.contains(carrier)) continue;  // its present merge, if any, is in touchedMerges_
      if (conflicts(carrier, *index_.merges_.find(carrier))) return true;
    }
    for (const auto& carrier : touchedMerges_.carriersOverlapping(merge)) {
      if (conflicts(carrier, *touchedMerges_.find(carrier))) return true;
    }
    return false;
  }

  // --- accepting ------------------------------------------------------------

  // `candidateKey` is the candidate's position key, or empty when it was not
  // needed.
  void acceptMessage(const ChatMessage& candidate, ChatMessage m, std::optional<std::size_t> echoTarget,
                     const std::vector<std::size_t>& replaced, bool coverage, WorkingKey candidateKey) {
    const bool historyPage = in_.messageSource == MessageSource::historyPage;
    if (echoTarget) {
      const ChatMessage target = messages_[*echoTarget];
      if (auto merged = ImageJourney::adoptEcho(target, m)) {
        if (target.position && !sameCoordinate(target.position, merged->position)) {
          positionOverlay_.insert_or_assign(overlayKey(target.agentID, *target.position),
                                            std::nullopt);
        }
        if (merged->position) {
          positionOverlay_.insert_or_assign(overlayKey(merged->agentID, *merged->position),
                                            merged->id);
        }
        if (historyPage) result_.foldedInto.insert_or_assign(candidate.id, *merged);
        const std::string id = merged->id;
        replaceAt(*echoTarget, *merged);
        stamp(id);
        index_.setSeedGraded(id, false);
        result_.upserted.push_back(std::move(*merged));
        if (in_.qualifiedRead && coverage) result_.coveredAgents.insert(candidate.agentID);
        forgetIssue(id);
        return;
      }
    }
    if (!replaced.empty()) {
      std::vector<std::string> gone;
      for (const std::size_t offset : replaced) {
        const ChatMessage& r = messages_[offset];
        gone.push_back(r.id);
        st_.messageMutations.erase(r.id);
        index_.setSeedGraded(r.id, false);
        forgetIssue(r.id);
        if (r.position) {
          positionOverlay_.insert_or_assign(overlayKey(r.agentID, *r.position), std::nullopt);
        }
        kill(offset);
      }
      for (const auto& id : gone) dropWorkingMergesOf(id);
    }

    // `m` is handed over: a fold makes its copy of it, and only when there is
    // none (NotTool) is it still needed, as it was.
    WireToolFold fold = TolmRules::foldWireTool(std::move(m), messages_, index_);
    if (auto* update = std::get_if<wire_tool_fold::Update>(&fold)) {
      ChatMessage u = std::move(update->message);
      if (const auto offset = index_.find(u.id)) replaceAt(*offset, u);
      stamp(u.id);
      gradeSeed(u.id);
      if (historyPage && TolmRules::matchesCoveredFileDenial(candidate, u)) {
        result_.foldedInto.insert_or_assign(candidate.id, u);
      }
      retireFileDenialAliases(u);
      result_.upserted.push_back(std::move(u));
      return;
    }
    if (auto* keep = std::get_if<wire_tool_fold::KeepExisting>(&fold)) {
      if (historyPage && candidate.parts == keep->message.parts &&
          TolmRules::matchesCoveredFileDenial(candidate, keep->message)) {
        result_.foldedInto.insert_or_assign(candidate.id, keep->message);
      }
      return;
    }
    if (m.position) {
      // The key is made of the bytes of agent id and position: the
      // candidate's serves when the stored message keeps them.
      const bool sameKey = !candidateKey.empty() && candidate.position && m.agentID == candidate.agentID &&
                           m.position->scope == candidate.position->scope &&
                           m.position->value == candidate.position->value;
      positionOverlay_.insert_or_assign(sameKey ? std::move(candidateKey) : overlayKey(m.agentID, *m.position), m.id);
    }
    if (const auto offset = index_.find(m.id)) {
      replaceAt(*offset, m);
    } else {
      append(m);
    }
    stamp(m.id);
    dropWorkingMergesOf(m.id);
    if (m.identityMerge) appendWorkingMerge(m.id, *m.identityMerge);
    gradeSeed(m.id);
    retireFileDenialAliases(m);
    if (in_.qualifiedRead && coverage) result_.coveredAgents.insert(m.agentID);
    forgetIssue(m.id);
    result_.upserted.push_back(std::move(m));
  }

  void retireFileDenialAliases(const ChatMessage& canonical) {
    for (const std::size_t offset : TolmRules::fileDenialAliases(canonical, messages_, index_)) {
      const ChatMessage& alias = messages_[offset];
      st_.messageMutations.erase(alias.id);
      index_.setSeedGraded(alias.id, false);
      forgetIssue(alias.id);
      if (alias.position) {
        WorkingKey key = overlayKey(alias.agentID, *alias.position);
        const auto holder = positionHolder(key);
        if (holder && textEquals(*holder, alias.id)) positionOverlay_.insert_or_assign(std::move(key), std::nullopt);
      }
      kill(offset);
    }
  }

  void replaceSeeds() {
    TextSet agents;
    CanonicalIDSet ids;
    for (const auto& message : in_.messages) {
      agents.insert(message.agentID);
      ids.insert(message.id);
    }
    std::vector<std::size_t> gone;
    for (const std::size_t offset : index_.seedGradedOffsets()) {
      const ChatMessage& message = messages_[offset];
      if (!ids.contains(message.id) && agents.contains(message.agentID)) gone.push_back(offset);
    }
    for (const std::size_t offset : gone) kill(offset);
  }

  // --- the working list -------------------------------------------------------

  bool isLive(std::size_t offset) const {
    const auto found = index_.find(messages_[offset].id);
    return found && *found == offset;
  }

  // Remembers what the index's frozen parts hold for a stored message before
  // its first change.
  // An appended message needs no record: all of them are brought in step at
  // the end.
  void touch(std::size_t offset) {
    if (offset >= startSize_) return;
    const ChatMessage& message = messages_[offset];
    if (!touched_.emplace(std::string_view(message.id)).second) return;
    if (message.identityMerge) touchedCarriers_.emplace(std::string_view(message.id));
    if (offset < startSize_ && message.position) {
      originalKeys_.emplace(WorkingKey(message.id, &arena_), overlayKey(message.agentID, *message.position));
    }
  }

  // Whether the index's lookups file both messages under the same keys, byte
  // for byte.
  static bool sameLookupKeys(const ChatMessage& a, const ChatMessage& b) {
    if (a.id != b.id || a.agentID != b.agentID || a.hasInlineImage() != b.hasInlineImage()) return false;
    const std::string* aCall = LocalMessageIndex::indexedCallID(a);
    const std::string* bCall = LocalMessageIndex::indexedCallID(b);
    if (!aCall || !bCall) return !aCall && !bCall;
    if (*aCall != *bCall) return false;
    const auto& aProof = a.singleToolCall()->fileDenialAlias;
    const auto& bProof = b.singleToolCall()->fileDenialAlias;
    if (!aProof || !bProof) return !aProof && !bProof;
    return aProof->legacyMessageIDs == bProof->legacyMessageIDs;
  }

  void replaceAt(std::size_t offset, const ChatMessage& message) {
    touch(offset);
    ChatMessage& slot = messages_[offset];
    if (offset < startSize_ && !sameCoordinate(slot.position, message.position)) moved_.push_back(offset);
    rebound_.emplace(std::string_view(message.id));
    // A newer copy of the same id keeps its id entry (and its grade) where it
    // is, and its lookup entries too when it has the same keys (the usual
    // change: a tool call's later state).
    const bool sameID = textEquals(slot.id, message.id);
    const unsigned parts = !sameID ? kLive : sameLookupKeys(slot, message) ? 0u : unsigned{Parts::kLookups};
    index_.remove(slot, parts);
    touchedMerges_.remove(slot.id);
    slot = message;
    index_.add(slot, offset, parts);
    if (slot.identityMerge) touchedMerges_.add(slot.id, *slot.identityMerge);
  }

  // The appended id needs no mark in `rebound_`: it had no live stored
  // message, so one that stood under it was touched when it died or was
  // overwritten, and `storedOffset` asks `touched_` first.
  void append(const ChatMessage& message) {
    messages_.push_back(message);
    const std::size_t offset = messages_.size() - 1;
    touch(offset);
    index_.add(messages_.back(), offset, kLive);
    if (message.identityMerge) touchedMerges_.add(message.id, *message.identityMerge);
  }

  void kill(std::size_t offset) {
    touch(offset);
    const ChatMessage& message = messages_[offset];
    index_.remove(message, kLive);
    touchedMerges_.remove(message.id);
    deadIDs_.try_emplace(message.id, offset);
    dead_.push_back(offset);
  }

  // Where a message stood when the merge began (or was appended), also
  // after it died.
  std::optional<std::size_t> startOffset(const std::string& id) const {
    if (const auto found = deadIDs_.find(id); found != deadIDs_.end()) return found->second;
    return index_.find(id);
  }

  // Where the stored message of `id` stands. A view that repeats the
  // transcript names the stored messages in their order, so the one after
  // the last found is tried before the index: it answers as the index would
  // while it stands where the merge found it, unchanged, its id bound to no
  // other place by the merge, and the list began with unique ids.
  std::optional<std::size_t> storedOffset(const std::string& id) {
    const std::size_t next = nextStored_;
    std::optional<std::size_t> found;
    if (startUnique_ && next < startSize_ && textEquals(messages_[next].id, id) &&
        (touched_.empty() || !touched_.contains(id)) && (rebound_.empty() || !rebound_.contains(id))) {
      found = next;
    } else {
      found = index_.find(id);
    }
    if (found) nextStored_ = *found + 1;
    return found;
  }

  // Whether the stored message of the candidate's id, as the merge found it,
  // alone holds the candidate's place: then the place is free for it. Asked
  // before the index's position part, whose lookups are most of the cost of
  // a view that repeats a long transcript.
  bool holdsOwnPlace(const ChatMessage& candidate, const ChatMessage* current,
                     std::optional<std::size_t> currentOffset) const {
    if (!current || !current->position || !(*current->position == *candidate.position) ||
        !textEquals(current->agentID, candidate.agentID)) {
      return false;
    }
    if (*currentOffset >= startSize_ || (!touched_.empty() && touched_.contains(current->id))) return false;
    // Without a shared key in the index only the merge's own changes can
    // take the place, and those are asked of its small overlay: a long
    // transcript's position part is not looked up for every message.
    const bool shared = index_.hasSharedPositions();
    if (positionOverlay_.empty() && !shared) return true;
    WorkingKey key(&arena_);
    LocalMessageIndex::writePositionKey(key, candidate.agentID, *candidate.position);
    return !positionOverlay_.contains(key) && !(shared && index_.positionShared(key));
  }

  std::optional<std::string> positionHolder(std::string_view key) const {
    if (const auto found = positionOverlay_.find(key); found != positionOverlay_.end()) return found->second;
    const auto held = index_.positions_.find(key);
    if (held == index_.positions_.end()) return std::nullopt;
    return storedPositionHolder(held->second);
  }

  // Of the holders the index records under a key, the one that stood last
  // in the list as the merge found it (or was appended last).
  std::optional<std::string> storedPositionHolder(const LocalMessageIndex::PositionHolders& holders) const {
    std::optional<std::string> holder;
    std::size_t last = 0;
    holders.forEach([&](const std::string& id) {
      const auto offset = startOffset(id);
      if (offset && (!holder || *offset > last)) {
        holder = id;
        last = *offset;
      }
    });
    return holder;
  }

  // The working merges are the stored messages' merges as the merge began,
  // less those whose canonical id was dropped, then those appended since.
  std::optional<TolmRules::AliasOwner> aliasOwner(const std::string& id) const {
    if (index_.merges_.empty() && appendedMerges_.empty()) return std::nullopt;  // most transcripts carry none
    std::vector<std::pair<std::size_t, const TranscriptIdentityMerge*>> candidates;
    for (const auto& carrier : index_.merges_.carriersNaming(id)) {
      const TranscriptIdentityMerge* merge = index_.merges_.find(carrier);
      if (droppedCanonicals_.contains(merge->canonicalMessageID)) continue;
      if (const auto offset = startOffset(carrier)) candidates.emplace_back(*offset, merge);
    }
    for (const auto& carrier : appendedMerges_.carriersNaming(id)) {
      candidates.emplace_back(startSize_ + appendedRank_.at(carrier), appendedMerges_.find(carrier));
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [rank, merge] : candidates) {
      if (!merge->sourcePosition(id) || textEquals(merge->canonicalMessageID, id)) continue;
      if (const auto offset = index_.find(merge->canonicalMessageID)) return TolmRules::AliasOwner{*offset, *merge};
    }
    return std::nullopt;
  }

  void dropWorkingMergesOf(const std::string& canonicalID) {
    // Only the stored merges are looked up against this set, and they do not
    // change before the merge ends: with none, a bootstrap records nothing.
    if (!index_.merges_.empty()) droppedCanonicals_.insert(canonicalID);
    if (appendedMerges_.empty() || !mayBeAppendedCanonical(canonicalID)) return;
    for (const auto& carrier : appendedMerges_.carriersOfCanonical(canonicalID)) appendedMerges_.remove(carrier);
  }

  // A bit per hash of the canonical ids the appended merges have named: a
  // long view asks for every message whether one names it, and the answer
  // is nearly always no, which the bits give without a lookup in a table of
  // the whole view's merges (a miss in the caches each time).
  static constexpr std::size_t kCanonicalBits = std::size_t{1} << 16;
  static std::size_t canonicalBit(std::string_view id) {
    return support::CanonicalHash{}(id) & (kCanonicalBits - 1);
  }
  bool mayBeAppendedCanonical(std::string_view id) const {
    if (appendedCanonicals_.empty()) return false;
    const std::size_t bit = canonicalBit(id);
    return (appendedCanonicals_[bit / 64] >> (bit % 64)) & 1;
  }

  void appendWorkingMerge(const std::string& carrier, const TranscriptIdentityMerge& merge) {
    if (appendedCanonicals_.empty()) appendedCanonicals_.assign(kCanonicalBits / 64, 0);
    const std::size_t bit = canonicalBit(merge.canonicalMessageID);
    appendedCanonicals_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    appendedMerges_.add(carrier, merge);
    appendedRank_.insert_or_assign(carrier, nextRank_++);
  }

  void stamp(const std::string& id) { st_.messageMutations.insert_or_assign(id, st_.newStamp()); }

  void gradeSeed(const std::string& id) {
    index_.setSeedGraded(id, in_.messageSource != MessageSource::live);
  }

  void remember(TranscriptSyncError code, const std::string& key, const std::string& agent) {
    if (st_.remember) st_.remember(code, key, agent);
  }
  void forgetIssue(const std::string& key) {
    if (st_.forgetIssue) st_.forgetIssue(key);
  }

  // --- closing up ---------------------------------------------------------------

  void finish() {
    // The appended messages join the frozen parts while they still stand
    // where the merge put them, one after another (a bootstrap appends
    // every message); the count of the scope that they continue is read
    // first, since the merge of their run asks it of the list as the merge
    // found it.
    std::sort(dead_.begin(), dead_.end());
    dead_.erase(std::unique(dead_.begin(), dead_.end()), dead_.end());
    auto nextDead = std::lower_bound(dead_.begin(), dead_.end(), startSize_);
    // Each appended message takes at most one new position key: made room
    // for at once, a bootstrap's keys are spread once, not at every doubling.
    if (const std::size_t appended = messages_.size() - startSize_; appended > index_.positions_.size()) {
      index_.positions_.reserve(index_.positions_.size() + appended);
      index_.merges_.reserve(carriers_);
    }
    bool first = true;
    for (std::size_t offset = startSize_; offset < messages_.size(); ++offset) {
      // A long run of appended messages has left the caches since it went in.
      if (offset + kPrefetchAhead < messages_.size()) prefetchRecord(messages_[offset + kPrefetchAhead]);
      if (nextDead != dead_.end() && *nextDead == offset) {
        ++nextDead;
        continue;
      }
      const ChatMessage& message = messages_[offset];
      if (first && message.position) heldInAppendedScope_ = index_.positionedInScope(message.position->scope);
      first = false;
      index_.add(message, offset, Parts::kPositions | Parts::kMerges);
    }
    std::vector<std::size_t> suspects;
    std::size_t appendedStart = startSize_;
    if (!dead_.empty()) closeUp(suspects, appendedStart);
    for (const std::size_t offset : moved_) suspects.push_back(offset);
    if (startSorted_) {
      for (std::size_t i = appendedStart; i < messages_.size(); ++i) suspects.push_back(i);
      sortSuspectRuns(suspects, appendedStart);
    } else {
      index_.unbind(messages_, 0, messages_.size());
      std::vector<ChatMessage> sorted = TranscriptOrdering::sorted(std::vector<ChatMessage>(
          std::make_move_iterator(messages_.begin()), std::make_move_iterator(messages_.end())));
      messages_.assign(std::make_move_iterator(sorted.begin()), std::make_move_iterator(sorted.end()));
      index_.reindex(messages_, 0, messages_.size());
    }
    index_.descents_ = 0;
    // The frozen parts follow the changed stored messages now.
    WorkingKey currentKey(&arena_);
    for (const auto& id : touched_) {
      const auto offset = index_.find(id);
      const ChatMessage* now = offset ? &messages_[*offset] : nullptr;
      unsigned parts = Parts::kPositions | Parts::kMerges;
      if (const auto key = originalKeys_.find(id); key != originalKeys_.end()) {
        // A message that kept its place under the same id (the usual change:
        // a newer copy) keeps its holder entry as it is.
        bool kept = false;
        if (now && now->position && std::string_view(now->id) == std::string_view(id)) {
          LocalMessageIndex::writePositionKey(currentKey, now->agentID, *now->position);
          kept = std::string_view(currentKey) == std::string_view(key->second);
        }
        if (kept) {
          parts = Parts::kMerges;
        } else {
          index_.erasePositionHolder(key->second, id);
        }
      }
      // The index's merge part holds an entry under this id only when the
      // stored message carried a merge (with ids unique as the merge
      // began): the others are not looked up in it.
      if (!startUnique_ || touchedCarriers_.contains(id)) index_.merges_.remove(id);
      if (now) index_.add(*now, *offset, parts);
    }
  }

  // Removes the dead messages; `moved_` offsets follow their messages, and
  // the neighbours of each gap become suspects.
  void closeUp(std::vector<std::size_t>& suspects, std::size_t& appendedStart) {
    std::sort(dead_.begin(), dead_.end());
    dead_.erase(std::unique(dead_.begin(), dead_.end()), dead_.end());
    auto shifted = [&](std::size_t offset) {
      return offset - static_cast<std::size_t>(std::lower_bound(dead_.begin(), dead_.end(), offset) - dead_.begin());
    };
    for (auto& offset : moved_) offset = shifted(offset);
    appendedStart = shifted(startSize_);
    std::size_t write = dead_.front();
    std::size_t next = 0;
    for (std::size_t read = dead_.front(); read < messages_.size(); ++read) {
      if (next < dead_.size() && dead_[next] == read) {
        ++next;
        if (write > 0) suspects.push_back(write - 1);
        suspects.push_back(write);
        continue;
      }
      if (write != read) {
        index_.moveEntry(messages_[read], index_.slotOf(read), index_.slotOf(write));
        messages_[write] = std::move(messages_[read]);
      }
      ++write;
    }
    messages_.resize(write);
    std::erase_if(suspects, [&](std::size_t s) { return s >= messages_.size(); });
  }

  // Sorts each run that holds a suspect. The list was in order before the
  // merge, so a run without suspects still is; the run that the appended
  // messages continue is merged from its end, moving only what must move.
  void sortSuspectRuns(std::vector<std::size_t>& suspects, std::size_t appendedStart) {
    std::sort(suspects.begin(), suspects.end());
    suspects.erase(std::unique(suspects.begin(), suspects.end()), suspects.end());
    std::size_t done = 0;
    for (const std::size_t s : suspects) {
      if (s < done || !messages_[s].position) continue;
      const std::string scope = messages_[s].position->scope;
      std::size_t end = s + 1;
      while (end < messages_.size() && inScopeOf(messages_[end], scope)) ++end;
      if (s == appendedStart) {
        mergeAppendedRun(s, end);
      } else {
        std::size_t begin = s;
        while (begin > 0 && inScopeOf(messages_[begin - 1], scope)) --begin;
        sortRun(begin, end);
      }
      done = end;
    }
  }

  void sortRun(std::size_t begin, std::size_t end) {
    auto first = messages_.begin() + static_cast<std::ptrdiff_t>(begin);
    auto last = messages_.begin() + static_cast<std::ptrdiff_t>(end);
    const auto byValue = [](const ChatMessage& a, const ChatMessage& b) { return a.position->value < b.position->value; };
    if (std::is_sorted(first, last, byValue)) return;
    index_.unbind(messages_, begin, end);
    std::stable_sort(first, last, byValue);
    index_.reindex(messages_, begin, end);
  }

  // [start, end) are appended messages of one scope; the messages before
  // `start` of that scope are in order. Sorts the appended ones and merges
  // them in from the back; when they all go before the first message of a
  // list that this scope starts (an older history page), they are put in
  // front instead, without moving or re-recording the messages held.
  void mergeAppendedRun(std::size_t start, std::size_t end) {
    // Appended in order, none before the last held message of their scope (a
    // view read in transcript order, new messages at the end): they already
    // stand where the merge below would put them.
    bool inPlace = start == 0 || !isDescent(messages_[start - 1], messages_[start]);
    for (std::size_t k = start + 1; inPlace && k < end; ++k) {
      inPlace = !(messages_[k].position->value < messages_[k - 1].position->value);
    }
    if (inPlace) return;
    // The arriving messages' entries are parked while they move, and follow
    // them to where they land.
    std::vector<std::size_t> order(end - start);
    for (std::size_t k = 0; k < order.size(); ++k) {
      order[k] = k;
      index_.moveEntry(messages_[start + k], index_.slotOf(start + k), LocalMessageIndex::parkedSlot(k));
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return messages_[start + a].position->value < messages_[start + b].position->value;
    });
    std::vector<ChatMessage> arriving;
    arriving.reserve(order.size());
    for (const std::size_t k : order) arriving.push_back(std::move(messages_[start + k]));
    // The held messages are the list as the merge found it (nothing removed,
    // none repositioned), all in this scope (as the index's position part
    // counted them before the appended ones joined it), so in order: the
    // arriving ones all go first when the first held one comes after the
    // last of them.
    const bool heldAreOneRun = dead_.empty() && moved_.empty() && start > 0 && end == messages_.size() &&
                               heldInAppendedScope_ == start;
    if (heldAreOneRun && isDescent(messages_.front(), arriving.back())) {
      messages_.erase(messages_.begin() + static_cast<std::ptrdiff_t>(start), messages_.end());
      messages_.insert(messages_.begin(), std::make_move_iterator(arriving.begin()), std::make_move_iterator(arriving.end()));
      index_.shiftForPrepended(arriving.size());
      for (std::size_t j = 0; j < arriving.size(); ++j) {
        index_.moveEntry(messages_[j], LocalMessageIndex::parkedSlot(order[j]), index_.slotOf(j));
      }
      return;
    }
    std::size_t held = start;  // one past the next held message to place
    std::size_t slot = end;
    for (std::size_t j = arriving.size(); j > 0; --j) {
      while (held > 0 && isDescent(messages_[held - 1], arriving[j - 1])) {
        --held;
        index_.moveEntry(messages_[held], index_.slotOf(held), index_.slotOf(slot - 1));
        messages_[--slot] = std::move(messages_[held]);
      }
      index_.moveEntry(arriving[j - 1], LocalMessageIndex::parkedSlot(order[j - 1]), index_.slotOf(slot - 1));
      messages_[--slot] = std::move(arriving[j - 1]);
    }
  }

  const SnapshotMessageMergeInput& in_;
  SnapshotMessageMergeStore& st_;
  MessageList& messages_;
  LocalMessageIndex& index_;
  const std::size_t startSize_;
  const bool startSorted_;
  const bool startUnique_;     // no two stored messages shared an id when the merge began
  const bool longView_;        // the view holds more messages than the store: mostly new ones
  std::size_t nextStored_ = 0;  // one past the stored message found last
  // Messages positioned in the scope of the first appended one, as the merge
  // found the list (read in finish()).
  std::size_t heldInAppendedScope_ = 0;
  SnapshotMessageMergeResult result_;

  static constexpr std::uint32_t kNoCopy = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::size_t> order_;       // the first copy of each id, in order of first occurrence
  std::vector<std::uint32_t> nextCopy_;  // view offset -> the next copy of its id, or kNoCopy
  std::vector<std::size_t> idHashes_;    // view offset -> the canonical hash of its id (outside a retired scope)
  std::size_t carriers_ = 0;             // ids whose first copy carries an identity merge

  // The working sets that grow with the view's messages take their memory
  // from this arena, which hands it out in order and frees it at once when
  // the merge ends: their nodes neither wait on the heap one by one nor lie
  // scattered over it (a bootstrap of 50,000 messages spent a sixth of its
  // time freeing them).
  mutable std::pmr::monotonic_buffer_resource arena_;  // also hands out keys made by const lookups
  WorkingKey overlayKey(std::string_view agentID, const TranscriptCoordinate& position) {
    WorkingKey key(&arena_);
    LocalMessageIndex::writePositionKey(key, agentID, position);
    return key;
  }

  std::vector<std::size_t> dead_;                                  // offsets of removed messages
  CanonicalIDMap<std::size_t> deadIDs_;                            // their ids -> offset
  WorkingIDSet touched_{&arena_};                                  // ids of changed, added or removed messages
  WorkingIDSet touchedCarriers_{&arena_};                          // those whose stored message carried a merge
  WorkingIDSet rebound_{&arena_};                                  // ids the merge bound to an offset
  WorkingKeyMap originalKeys_{&arena_};                            // stored position key before the first change
  std::vector<std::size_t> moved_;                                 // stored offsets whose position changed
  PositionOverlay positionOverlay_{&arena_};                       // the merge's own position index changes
  CanonicalIDSet droppedCanonicals_;                               // working merges dropped by canonical id
  IdentityMergeIndex appendedMerges_;                              // working merges appended by the merge
  std::vector<std::uint64_t> appendedCanonicals_;  // bits of the canonical ids they named (never cleared)
  CanonicalIDMap<std::size_t> appendedRank_;
  std::size_t nextRank_ = 0;
  IdentityMergeIndex touchedMerges_;  // present merges of the touched live messages
};

SnapshotMessageMergeResult::~SnapshotMessageMergeResult() { releaseMessages(upserted); }

SnapshotMessageMergeResult mergeSnapshotMessages(const SnapshotMessageMergeInput& input,
                                                 SnapshotMessageMergeStore& store) {
  return SnapshotMessageMerge(input, store).run();
}

void releaseMessages(std::vector<ChatMessage>& messages) {
  const auto ahead = [&](std::size_t distance, void (*touch)(const ChatMessage&)) {
    if (messages.size() > distance) touch(messages[messages.size() - 1 - distance]);
  };
  while (!messages.empty()) {
    ahead(kPrefetchAhead, prefetchRecord);
    ahead(kPrefetchAhead * 2 / 3, prefetchParts);
    ahead(kPrefetchAhead / 3, prefetchText);
    messages.pop_back();
  }
  messages.shrink_to_fit();
}

}  // namespace varn::store
