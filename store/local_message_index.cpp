/*
 * Keeps lookup tables in step with a message list, so that messages can be found by id, tool call,
 * proof, position or identity merge without a scan. Changes to the list go through insert, replace
 * and erase, which edit the list and the tables together; rebuild starts over from a whole list.
 * An open-addressing table maps an id to a slot, which is the offset plus a shared origin, and the
 * other tables hold ids that are turned into offsets through it. Because that table reads ids back
 * from the list, the order of table and list edits matters. A running count of descents tells
 * insert whether the list is sorted.
 */
#include "store/local_message_index.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "domain/transcript_ordering.h"

namespace varn::store {

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Overflow is clamped to the end it ran past: subtracting a positive number can only overflow
// downwards, subtracting a negative one only upwards. For example kMin - 1 gives kMin and 0 - kMin
// gives kMax.
std::int64_t saturatingSub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return b > 0 ? kMin : kMax;
  return out;
}

// An inverted range counts as width 0, and a range too wide for the type as kMax.
std::int64_t span(const ClosedRange& range) { return std::max<std::int64_t>(0, saturatingSub(range.upper, range.lower)); }

// Carriers in `bucket` whose range meets [low, high] (ends included).
void collectMeeting(const auto& bucket, std::int64_t low, std::int64_t high, CanonicalIDSet& out) {
  // Ranges are ordered by lower end, so one that starts before low can still reach it, but by no
  // more than the widest span in the bucket. With low 50 and widest span 10 the walk starts at
  // lower end 40; a range [42, 45] is visited and rejected, [42, 52] is taken. low must not exceed
  // high, or the walk could begin beyond its end.
  const auto end = bucket.byLower.upper_bound(high);
  for (auto it = bucket.byLower.lower_bound(saturatingSub(low, bucket.widestSpan)); it != end; ++it) {
    if (it->second.first >= low) out.insert(it->second.second);
  }
}

// Drops the key along with its last id, so the empty checks on these maps stay meaningful and dead
// keys do not pile up.
void eraseFrom(CanonicalIDMap<CanonicalIDSet>& map, std::string_view key, std::string_view id) {
  const auto found = map.find(key);
  if (found == map.end()) return;
  found->second.erase(std::string(id));
  if (found->second.empty()) map.erase(found);
}

}  // namespace

// A missing position or a change of scope is no descent, so such a pair does not make the list
// count as unsorted. Equal values are no descent either, which lets insert place a message after
// its equals.
bool isDescent(const ChatMessage& first, const ChatMessage& second) {
  return first.position && second.position && first.position->value > second.position->value &&
         textEquals(first.position->scope, second.position->scope);
}

std::string LocalMessageIndex::positionKey(const std::string& agentID, const TranscriptCoordinate& position) {
  std::string key;
  writePositionKey(key, agentID, position);
  return key;
}

const std::string* LocalMessageIndex::indexedCallID(const ChatMessage& message) {
  const ToolCallPart* call = message.singleToolCall();
  if (!call || call->callID.empty()) return nullptr;
  return &call->callID;
}

// Everything derived is discarded first, including seed grades, both on stored and on unstored
// ids; a caller that wants to keep grades has to set them again. The list is remembered by
// address, so it must stay alive and in place while lookups are made.
void LocalMessageIndex::rebuild(const MessageList& messages) {
  list_ = &messages;
  clearIDs(messages.size());
  gradedUnstored_.clear();
  origin_ = 0;
  toolCalls_.clear();
  proofs_.clear();
  inlineImages_.clear();
  positions_.clear();
  sharedPositions_ = 0;
  scopeKeys_.clear();
  mixedScopeAgents_.clear();
  scopeMessages_.clear();
  merges_.clear();
  for (std::size_t i = 0; i < messages.size(); ++i) add(messages[i], i, kAll);
  descents_ = descentsIn(messages, 0, messages.size());
}

std::optional<std::size_t> LocalMessageIndex::find(std::string_view id) const {
  if (idCount_ == 0) return std::nullopt;
  const std::size_t at = idEntry(id, idHash(id));
  if (at == kNoEntry) return std::nullopt;
  // Slots are offsets shifted by the origin, which lets a prepend renumber the whole list by
  // changing one number.
  return static_cast<std::size_t>(idEntries_[at].slot - origin_);
}

std::optional<std::size_t> LocalMessageIndex::streamingMessageIndex(const MessageList& messages,
                                                                    std::string_view id) const {
  // Looks through the last few messages before hashing the id, as a streaming message is likely to
  // be near the end. The subtraction is guarded because the sizes are unsigned.
  const std::size_t start = messages.size() > kStreamingWindow ? messages.size() - kStreamingWindow : 0;
  for (std::size_t i = start; i < messages.size(); ++i) {
    if (textEquals(messages[i].id, id)) return i;
  }
  return find(id);
}

std::vector<TranscriptIdentityMerge> LocalMessageIndex::identityMerges() const {
  std::vector<std::pair<std::size_t, const TranscriptIdentityMerge*>> ordered;
  ordered.reserve(merges_.all().size());
  for (const auto& [carrier, merge] : merges_.all()) {
    // The merge table has no list order of its own, so each carrier is paired with its offset and
    // sorted by it. A carrier that is not in the list is skipped.
    if (const auto offset = find(carrier)) ordered.emplace_back(*offset, &merge);
  }
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TranscriptIdentityMerge> out;
  out.reserve(ordered.size());
  for (const auto& entry : ordered) out.push_back(*entry.second);
  return out;
}

std::size_t LocalMessageIndex::insert(MessageList& messages, ChatMessage message) {
  list_ = &messages;
  std::size_t at = messages.size();
  if (!isSorted()) {
    // The id entries have to go while the list still holds the ids, since they are located by
    // hashing each message's id. The list is then moved into a plain vector, placed, and moved
    // back. Seed grades survive the trip: unbind parks them with the unstored ids and reindex
    // picks them up again.
    unbind(messages, 0, messages.size());
    auto placed = TranscriptOrdering::inserting(std::move(message),
                                                std::vector<ChatMessage>(std::make_move_iterator(messages.begin()),
                                                                         std::make_move_iterator(messages.end())));
    messages.assign(std::make_move_iterator(placed.array.begin()), std::make_move_iterator(placed.array.end()));
    at = placed.at;
    reindex(messages, 0, messages.size());
  } else {
    // In a sorted list the same-scope tail is sorted, so walking back over
    // the greater values finds the place the binary search of `inserting`
    // finds, touching only the messages that move.
    if (message.position) {
      while (at > 0 && isDescent(messages[at - 1], message)) --at;
    }
    // Either the messages after it move up one, or (by lowering the origin)
    // the ones before it move down one: rewrite the shorter side.
    if (at < (messages.size() + 1) / 2) {
      // With 10 messages and at = 2, two entries are lowered by one slot and the origin is then
      // shifted; the other eight keep their slots, which now stand for offsets one higher. Going
      // upwards from the first entry means each target slot has already been vacated.
      for (std::size_t i = 0; i < at; ++i) moveEntry(messages[i], slotOf(i), slotOf(i) - 1);
      shiftForPrepended(1);
    } else {
      // Goes from the end backwards so that the slot an entry moves into is free. The entries are
      // found by hash and old slot, as the list does not yet match the new slots.
      for (std::size_t i = messages.size(); i > at; --i) moveEntry(messages[i - 1], slotOf(i - 1), slotOf(i));
    }
    messages.insert(messages.begin() + static_cast<std::ptrdiff_t>(at), std::move(message));
  }
  // The two neighbours of the new message were adjacent before, so a descent between them is taken
  // off the count before the pairs on either side of the new message are added.
  if (at > 0 && at + 1 < messages.size() && isDescent(messages[at - 1], messages[at + 1])) --descents_;
  descents_ += descentsIn(messages, at == 0 ? 0 : at - 1, at + 1);
  // Comes after the list edit, because assigning the id compares it with ids read from the list at
  // the new slots.
  add(messages[at], at, kAll);
  return at;
}

void LocalMessageIndex::replace(MessageList& messages, std::size_t at, ChatMessage message) {
  list_ = &messages;
  const std::size_t from = at == 0 ? 0 : at - 1;
  // Takes off the pair before and the pair after the message as they are now; the same two pairs
  // are counted again once the new copy is in place.
  descents_ -= descentsIn(messages, from, at + 1);
  // A newer copy of the same id keeps its id entry (and its grade) where it is.
  const unsigned parts = textEquals(messages[at].id, message.id) ? kAll & ~kIDs : kAll;
  // The old copy must be removed before it is overwritten, since its call id, position and other
  // keys are read from the message itself.
  remove(messages[at], parts);
  messages[at] = std::move(message);
  add(messages[at], at, parts);
  descents_ += descentsIn(messages, from, at + 1);
}

std::size_t LocalMessageIndex::erase(MessageList& messages, const CanonicalIDSet& ids) {
  list_ = &messages;
  std::vector<std::size_t> offsets;
  for (const auto& id : ids) {
    if (const auto offset = find(id)) offsets.push_back(*offset);
  }
  if (offsets.empty()) return 0;
  // Offsets in ascending order make runs of neighbours visible and let the compaction below work
  // in one pass.
  std::sort(offsets.begin(), offsets.end());
  // Take away the pairs each removed run takes part in; the pairs across the
  // seams are counted once the list is closed up.
  for (std::size_t i = 0; i < offsets.size();) {
    std::size_t j = i + 1;
    while (j < offsets.size() && offsets[j] == offsets[j - 1] + 1) ++j;
    // Covers the pairs from the message before the run to the one after it. Treating a run as a
    // whole keeps inner pairs from being subtracted twice: for offsets 3 and 4 the pairs starting
    // at 2, 3 and 4 are each counted once.
    descents_ -= descentsIn(messages, offsets[i] == 0 ? 0 : offsets[i] - 1, offsets[j - 1] + 1);
    i = j;
  }
  // Done before anything moves, because finding an id entry reads the id from the list at its old
  // offset.
  for (const std::size_t offset : offsets) remove(messages[offset], kAll);
  std::vector<std::size_t> seams;
  std::size_t write = offsets.front();
  std::size_t next = 0;
  for (std::size_t read = offsets.front(); read < messages.size(); ++read) {
    if (next < offsets.size() && offsets[next] == read) {
      // A run of removed messages leaves a single seam, as the write position does not advance
      // inside it. Removing offsets 2 and 4 from six messages gives seams 2 and 3.
      if (seams.empty() || seams.back() != write) seams.push_back(write);
      ++next;
      continue;
    }
    if (write != read) {
      // The entry is moved first; after the message has been moved from, its id can no longer be
      // hashed.
      moveEntry(messages[read], slotOf(read), slotOf(write));
      messages[write] = std::move(messages[read]);
    }
    ++write;
  }
  messages.resize(write);
  for (const std::size_t seam : seams) {
    if (seam > 0 && seam < messages.size() && isDescent(messages[seam - 1], messages[seam])) ++descents_;
  }
  return offsets.size();
}

std::vector<std::size_t> LocalMessageIndex::toolCallOffsets(std::string_view callID) const {
  if (toolCalls_.empty()) return {};  // spares hashing the key
  const auto found = toolCalls_.find(callID);
  return offsetsOf(found == toolCalls_.end() ? nullptr : &found->second);
}

std::vector<std::size_t> LocalMessageIndex::fileDenialProofOffsets(std::string_view legacyID) const {
  if (proofs_.empty()) return {};
  const auto found = proofs_.find(legacyID);
  return offsetsOf(found == proofs_.end() ? nullptr : &found->second);
}

std::vector<std::size_t> LocalMessageIndex::inlineImageOffsets(std::string_view agentID) const {
  if (inlineImages_.empty()) return {};
  const auto found = inlineImages_.find(agentID);
  return offsetsOf(found == inlineImages_.end() ? nullptr : &found->second);
}

std::optional<std::string> LocalMessageIndex::positionHolder(std::string_view key) const {
  const auto found = positions_.find(key);
  if (found == positions_.end()) return std::nullopt;
  std::optional<std::string> holder;
  std::size_t last = 0;
  // When several messages share a position, the one latest in the list is the holder. Ids that are
  // not in the list are passed over, so the answer can be empty even for a known key.
  found->second.forEach([&](const std::string& id) {
    const auto offset = find(id);
    if (offset && (!holder || *offset > last)) {
      holder = id;
      last = *offset;
    }
  });
  return holder;
}

bool LocalMessageIndex::positionShared(std::string_view key) const {
  const auto found = positions_.find(key);
  return found != positions_.end() && found->second.size() > 1;
}

LocalMessageIndex::PositionHolders::PositionHolders(const PositionHolders& other)
    : agentBytes(other.agentBytes),
      count_(other.count_),
      first_(other.first_),
      more_(other.more_ ? std::make_unique<std::vector<std::string>>(*other.more_) : nullptr) {}

// Copies first and then moves the copy in, so the overflow vector is duplicated rather than
// shared.
LocalMessageIndex::PositionHolders& LocalMessageIndex::PositionHolders::operator=(const PositionHolders& other) {
  if (this != &other) *this = PositionHolders(other);
  return *this;
}

LocalMessageIndex::PositionHolders::~PositionHolders() = default;

// Most of the storage cost is avoided by keeping the first id inline and allocating a vector when
// a second one arrives. A known id is refused, which keeps the callers' counters exact.
bool LocalMessageIndex::PositionHolders::insert(const std::string& id) {
  bool known = false;
  forEach([&](const std::string& held) { known = known || textEquals(held, id); });
  if (known) return false;
  if (count_ == 0) {
    first_ = id;
  } else {
    if (!more_) more_ = std::make_unique<std::vector<std::string>>();
    more_->push_back(id);
  }
  ++count_;
  return true;
}

bool LocalMessageIndex::PositionHolders::erase(std::string_view id) {
  // With no holder first_ is an empty string, which would otherwise match an empty id and take the
  // count below zero.
  if (count_ == 0) return false;
  if (textEquals(first_, id)) {
    if (!more_) {
      first_.clear();
      first_.shrink_to_fit();
    } else {
      // The last of the further ids fills the inline place, so no order among holders is kept. The
      // vector is not empty here, because it is released as soon as its last id leaves.
      first_ = std::move(more_->back());
      more_->pop_back();
    }
  } else {
    if (!more_) return false;
    const auto found =
        std::find_if(more_->begin(), more_->end(), [&](const std::string& held) { return textEquals(held, id); });
    if (found == more_->end()) return false;
    more_->erase(found);
  }
  if (more_ && more_->empty()) more_.reset();
  --count_;
  return true;
}

std::string_view LocalMessageIndex::agentOfKey(std::string_view key, const PositionHolders& holders) {
  return key.substr(0, holders.agentBytes);
}

// The value is written in decimal, so the last "|" ends the scope.
std::string_view LocalMessageIndex::scopeOfKey(std::string_view key, const PositionHolders& holders) {
  // The agent's length is stored because an id or scope may itself contain the separator. For the
  // key a1|s|x|7 with 2 agent bytes the scope starts at 3 and ends before the last bar, giving
  // s|x.
  const std::size_t start = holders.agentBytes + 1;
  return key.substr(start, key.rfind('|') - start);
}

std::vector<std::string> LocalMessageIndex::mixedScopeAgents() const {
  std::vector<std::string> agents(mixedScopeAgents_.begin(), mixedScopeAgents_.end());
  std::sort(agents.begin(), agents.end(), TextLess{});
  return agents;
}

void LocalMessageIndex::addPositionHolder(const ChatMessage& message) {
  auto [entry, fresh] = positions_.try_emplace(positionKey(message.agentID, *message.position));
  // scopeKeys_ counts distinct position keys per agent and scope, not messages, so it grows for a
  // fresh key only. An agent becomes mixed at the moment its second scope appears.
  if (fresh) {
    entry->second.agentBytes = static_cast<std::uint32_t>(message.agentID.size());
    auto& scopes = scopeKeys_[message.agentID];
    if (++scopes[message.position->scope] == 1 && scopes.size() == 2) mixedScopeAgents_.insert(message.agentID);
  }
  if (entry->second.insert(message.id)) {
    ++scopeMessages_[message.position->scope];
    // Counts the key once, when it gets its second holder; a third changes nothing.
    // erasePositionHolder undoes it when the holders fall back to one.
    if (entry->second.size() == 2) ++sharedPositions_;
  }
}

std::size_t LocalMessageIndex::positionedInScope(std::string_view scope) const {
  const auto found = scopeMessages_.find(scope);
  return found == scopeMessages_.end() ? 0 : found->second;
}

void LocalMessageIndex::erasePositionHolder(std::string_view key, std::string_view id) {
  const auto found = positions_.find(key);
  if (found == positions_.end()) return;
  if (found->second.erase(id)) {
    const auto counted = scopeMessages_.find(scopeOfKey(found->first, found->second));
    if (counted != scopeMessages_.end() && --counted->second == 0) scopeMessages_.erase(counted);
    if (found->second.size() == 1) --sharedPositions_;
  }
  if (found->second.size() > 0) return;
  // The key is copied because the agent and scope below are views into it, and the map entry that
  // owns the original is erased before they are used.
  const std::string goneKey = found->first;
  const std::string_view agentID = agentOfKey(goneKey, found->second);
  const std::string_view scope = scopeOfKey(goneKey, found->second);
  positions_.erase(found);
  const auto scopes = scopeKeys_.find(agentID);
  if (scopes == scopeKeys_.end()) return;
  const auto count = scopes->second.find(scope);
  if (count == scopes->second.end() || --count->second > 0) return;
  scopes->second.erase(count);
  // Exactly one scope left means the agent is no longer mixed. An agent with no scope left loses
  // its entry altogether.
  if (scopes->second.size() == 1) mixedScopeAgents_.erase(std::string(agentID));
  if (scopes->second.empty()) scopeKeys_.erase(scopes);
}

std::vector<LocalMessageIndex::MergeRef> LocalMessageIndex::mergesNaming(std::string_view id) const {
  return mergeRefs(merges_.carriersNaming(id));
}

std::vector<LocalMessageIndex::MergeRef> LocalMessageIndex::mergesOverlapping(
    const TranscriptIdentityMerge& merge) const {
  return mergeRefs(merges_.carriersOverlapping(merge));
}

// --- identity merges ---------------------------------------------------------

void IdentityMergeIndex::clear() {
  merges_.clear();
  liveStreamMerges_.clear();
  replayMerges_.clear();
  canonicals_.clear();
}

void IdentityMergeIndex::reserve(std::size_t carriers) {
  merges_.reserve(merges_.size() + carriers);
  canonicals_.reserve(canonicals_.size() + carriers);
}

const TranscriptIdentityMerge* IdentityMergeIndex::find(std::string_view carrier) const {
  const auto found = merges_.find(carrier);
  return found == merges_.end() ? nullptr : &found->second;
}

CanonicalIDSet IdentityMergeIndex::carriersOfCanonical(std::string_view id) const {
  const auto found = canonicals_.find(id);
  return found == canonicals_.end() ? CanonicalIDSet{} : found->second;
}

CanonicalIDSet IdentityMergeIndex::carriersNaming(std::string_view id) const {
  CanonicalIDSet carriers;
  if (!replayMerges_.empty()) {
    if (const auto found = replayMerges_.find(id); found != replayMerges_.end()) {
      carriers.insert(found->second.begin(), found->second.end());
    }
  }
  if (liveStreamMerges_.empty()) return carriers;
  // A live-stream source id is a prefix followed by a number in canonical
  // decimal; try every split that leaves such a number: those in the run of
  // digits at the end that do not start with a zero (a lone zero aside), and
  // the dash before them when it is followed by a digit other than zero
  // (the minus sign of a negative number).
  std::size_t digits = id.size();
  while (digits > 0 && id[digits - 1] >= '0' && id[digits - 1] <= '9') --digits;
  // Accepts a split when the rest of the id is a number as it would be printed. For m-120 that is
  // 120, 20, 0 and, at the dash, -120; for m-105 the split leaving 05 is refused.
  const auto splits = [&](std::size_t split) {
    if (split >= digits) return split < id.size() && (id[split] != '0' || split + 1 == id.size());
    return split + 1 == digits && digits < id.size() && id[split] == '-' && id[digits] != '0';
  };
  const auto meet = [&](std::size_t split, const RangeBucket& bucket) {
    const std::string_view rest = id.substr(split);
    std::int64_t number = 0;
    // The whole rest must be read as a number; one too large for 64 bits gives an error and so
    // names no carrier.
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    if (error == std::errc{} && end == rest.data() + rest.size()) collectMeeting(bucket, number, number, carriers);
  };
  // An ASCII id is its own NFC form, and so is each of its prefixes: one
  // names a bucket only when it equals the bucket's NFC prefix byte for
  // byte. With few prefixes, each is matched against the id instead of
  // hashing (and normalizing) every split, in the order of the splits.
  if (liveStreamMerges_.size() <= kScannedPrefixes &&
      std::all_of(id.begin(), id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::array<std::pair<std::size_t, const RangeBucket*>, kScannedPrefixes> matched{};
    std::size_t count = 0;
    for (const auto& entry : liveStreamMerges_) {
      const std::string& prefix = entry.second.nfcPrefix;
      // The array cannot overflow: this branch runs with at most kScannedPrefixes buckets, and
      // each adds one match at most.
      if (id.starts_with(prefix) && splits(prefix.size())) matched[count++] = {prefix.size(), &entry.second};
    }
    // The dash split is tried last, after those in the digits: the few
    // matches in order by insertion.
    const auto rank = [&](std::size_t split) { return split < digits ? id.size() : split; };
    for (std::size_t i = 1; i < count; ++i) {
      for (std::size_t j = i; j > 0 && rank(matched[j].first) < rank(matched[j - 1].first); --j) {
        std::swap(matched[j], matched[j - 1]);
      }
    }
    for (std::size_t i = 0; i < count; ++i) meet(matched[i].first, *matched[i].second);
    return carriers;
  }
  auto trySplit = [&](std::size_t split) {
    const auto bucket = liveStreamMerges_.find(id.substr(0, split));
    if (bucket != liveStreamMerges_.end()) meet(split, bucket->second);
  };
  for (std::size_t split = digits; split < id.size(); ++split) {
    if (splits(split)) trySplit(split);
  }
  if (digits > 0 && splits(digits - 1)) trySplit(digits - 1);
  return carriers;
}

CanonicalIDSet IdentityMergeIndex::carriersOverlapping(const TranscriptIdentityMerge& merge) const {
  CanonicalIDSet carriers;
  // The two kinds of merge are kept apart: a replay is compared by the ids it names, a live-stream
  // merge by number ranges under the same prefix. If the merge passed in is itself indexed, its
  // own carrier can be among the results.
  if (merge.providerReplay) {
    auto take = [&](std::string_view id) {
      if (const auto found = replayMerges_.find(id); found != replayMerges_.end()) {
        carriers.insert(found->second.begin(), found->second.end());
      }
    };
    take(merge.canonicalMessageID);
    for (const auto& entry : merge.providerReplay->positions) take(entry.first);
    return carriers;
  }
  const auto bucket = liveStreamMerges_.find(merge.sourceIDPrefix);
  if (bucket == liveStreamMerges_.end()) return carriers;
  for (const auto& range : merge.sourceRanges) collectMeeting(bucket->second, range.lower, range.upper, carriers);
  return carriers;
}

void LocalMessageIndex::add(const ChatMessage& message, std::size_t offset, unsigned parts) {
  // The parts mask lets replace leave the id entry alone. Each branch here has its counterpart in
  // remove, and a new table needs both.
  if (parts & kIDs) assignID(message.id, static_cast<std::int64_t>(offset) + origin_);
  if (parts & kLookups) {
    if (const std::string* callID = indexedCallID(message)) {
      toolCalls_[*callID].insert(message.id);
      if (const auto& proof = message.singleToolCall()->fileDenialAlias) {
        for (const auto& legacyID : proof->legacyMessageIDs) proofs_[legacyID].insert(message.id);
      }
    }
    if (message.hasInlineImage()) inlineImages_[message.agentID].insert(message.id);
  }
  if ((parts & kPositions) && message.position) addPositionHolder(message);
  if ((parts & kMerges) && message.identityMerge) merges_.add(message.id, *message.identityMerge);
}

// Must be given the message as it was when added, since the keys to erase are worked out from its
// contents; a changed agent or call id would leave the old keys behind.
void LocalMessageIndex::remove(const ChatMessage& message, unsigned parts) {
  if ((parts & kIDs) && idCount_ > 0) {
    if (const std::size_t at = idEntry(message.id, idHash(message.id)); at != kNoEntry) eraseIDEntry(at, message.id);
  }
  if (parts & kLookups) {
    if (const std::string* callID = indexedCallID(message)) {
      eraseFrom(toolCalls_, *callID, message.id);
      if (const auto& proof = message.singleToolCall()->fileDenialAlias) {
        for (const auto& legacyID : proof->legacyMessageIDs) eraseFrom(proofs_, legacyID, message.id);
      }
    }
    if (message.hasInlineImage()) eraseFrom(inlineImages_, message.agentID, message.id);
  }
  if ((parts & kPositions) && message.position) {
    erasePositionHolder(positionKey(message.agentID, *message.position), message.id);
  }
  if ((parts & kMerges) && message.identityMerge) merges_.remove(message.id);
}

void IdentityMergeIndex::add(const std::string& carrier, const TranscriptIdentityMerge& merge) {
  // A carrier has one merge at a time, so the ranges and names of an earlier one are cleared
  // before the new ones go in.
  remove(carrier);
  merges_.insert_or_assign(carrier, merge);
  canonicals_[merge.canonicalMessageID].insert(carrier);
  if (merge.providerReplay) {
    replayMerges_[merge.canonicalMessageID].insert(carrier);
    for (const auto& entry : merge.providerReplay->positions) replayMerges_[entry.first].insert(carrier);
    return;
  }
  auto& bucket = liveStreamMerges_[merge.sourceIDPrefix];
  if (bucket.byLower.empty()) bucket.nfcPrefix = support::toNfc(merge.sourceIDPrefix);
  for (const auto& range : merge.sourceRanges) {
    bucket.byLower.emplace(range.lower, std::pair{range.upper, carrier});
    // The widest span is not lowered when a range is removed. Too large a value costs a longer
    // walk in collectMeeting but loses no match, while too small a one would miss ranges.
    bucket.widestSpan = std::max(bucket.widestSpan, span(range));
  }
}

void IdentityMergeIndex::remove(std::string_view carrier) {
  const auto found = merges_.find(carrier);
  if (found == merges_.end()) return;
  const TranscriptIdentityMerge& merge = found->second;
  eraseFrom(canonicals_, merge.canonicalMessageID, carrier);
  if (merge.providerReplay) {
    eraseFrom(replayMerges_, merge.canonicalMessageID, carrier);
    for (const auto& entry : merge.providerReplay->positions) eraseFrom(replayMerges_, entry.first, carrier);
  } else if (const auto bucket = liveStreamMerges_.find(merge.sourceIDPrefix); bucket != liveStreamMerges_.end()) {
    auto& byLower = bucket->second.byLower;
    for (const auto& range : merge.sourceRanges) {
      const auto [first, last] = byLower.equal_range(range.lower);
      for (auto it = first; it != last; ++it) {
        // Several carriers, or one carrier twice, can share a lower end, so the upper end and the
        // carrier are compared too. One entry is erased for each range, and the loop stops there
        // because the iterator is gone.
        if (it->second.first == range.upper && textEquals(it->second.second, carrier)) {
          byLower.erase(it);
          break;
        }
      }
    }
    if (byLower.empty()) liveStreamMerges_.erase(bucket);
  }
  // Comes last, as merge refers into this entry and is read throughout.
  merges_.erase(found);
}

void LocalMessageIndex::reindex(const MessageList& messages, std::size_t from, std::size_t to) {
  list_ = &messages;
  for (std::size_t i = from; i < to; ++i) assignID(messages[i].id, static_cast<std::int64_t>(i) + origin_);
}

void LocalMessageIndex::unbind(const MessageList& messages, std::size_t from, std::size_t to) {
  if (idCount_ == 0) return;
  for (std::size_t i = from; i < to; ++i) {
    const std::size_t at = idEntryAt(idHash(messages[i].id), slotOf(i));
    if (at != kNoEntry) eraseIDEntry(at, messages[i].id);
  }
}

void LocalMessageIndex::moveEntry(const ChatMessage& message, std::int64_t from, std::int64_t to) {
  if (idCount_ == 0) return;
  const std::size_t at = idEntryAt(idHash(message.id), from);
  if (at != kNoEntry) idEntries_[at].slot = to;
}

// Probes from the home place until an empty entry, which the load limit in assignID guarantees to
// exist. The hash is compared first, so the id is fetched from the list for likely matches alone;
// the slots must therefore fit the list at the time of the call.
std::size_t LocalMessageIndex::idEntry(std::string_view id, std::uint64_t hash) const {
  if (idEntries_.empty()) return kNoEntry;
  const std::size_t mask = idEntries_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const IDEntry& entry = idEntries_[at];
    if (entry.slot == kNoSlot) return kNoEntry;
    if (entry.idHash() == hash && textEquals((*list_)[static_cast<std::size_t>(entry.slot - origin_)].id, id)) return at;
  }
}

// Matches by hash and slot without reading the list, so it still works while entries and messages
// are out of step in the middle of an insert or erase.
std::size_t LocalMessageIndex::idEntryAt(std::uint64_t hash, std::int64_t slot) const {
  if (idEntries_.empty()) return kNoEntry;
  const std::size_t mask = idEntries_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const IDEntry& entry = idEntries_[at];
    if (entry.slot == kNoSlot) return kNoEntry;
    if (entry.idHash() == hash && entry.slot == slot) return at;
  }
}

void LocalMessageIndex::assignID(const std::string& id, std::int64_t slot) {
  const std::uint64_t hash = idHash(id);
  // An id that is already known is pointed to the new slot and keeps its grade; the count does not
  // change.
  if (const std::size_t at = idEntry(id, hash); at != kNoEntry) {
    idEntries_[at].slot = slot;
    return;
  }
  // Keeps the table at most three quarters full. With 16 places, 12 ids fit; the 13th gives 52 >
  // 48 and doubles the table. An empty table grows here too, before the mask is taken from its
  // size.
  if ((idCount_ + 1) * 4 > idEntries_.size() * 3) growIDs();
  bool graded = false;
  if (!gradedUnstored_.empty()) {
    if (const auto found = gradedUnstored_.find(id); found != gradedUnstored_.end()) {
      // A grade lives in one place: with the entry for a stored id, in gradedUnstored_ for
      // another. It changes over here, and back again in eraseIDEntry.
      gradedUnstored_.erase(found);
      graded = true;
      ++gradedEntries_;
    }
  }
  const std::size_t mask = idEntries_.size() - 1;
  std::size_t at = hash & mask;
  while (idEntries_[at].slot != kNoSlot) at = (at + 1) & mask;
  idEntries_[at] = IDEntry{graded ? hash | kSeedGrade : hash, slot};
  ++idCount_;
}

// Linear probing without tombstones: the entries after the gap that would
// no longer be reached from their home move back into it.
void LocalMessageIndex::eraseIDEntry(std::size_t at, std::string_view id) {
  if (idEntries_[at].graded()) {
    gradedUnstored_.emplace(id);
    --gradedEntries_;
  }
  const std::size_t mask = idEntries_.size() - 1;
  std::size_t gap = at;
  for (std::size_t next = (gap + 1) & mask; idEntries_[next].slot != kNoSlot; next = (next + 1) & mask) {
    const std::size_t home = idEntries_[next].idHash() & mask;
    // The entry stays when its home lies cyclically in (gap, next].
    const bool stays = gap <= next ? (gap < home && home <= next) : (gap < home || home <= next);
    if (stays) continue;
    idEntries_[gap] = idEntries_[next];
    gap = next;
  }
  idEntries_[gap] = IDEntry{};
  --idCount_;
}

void LocalMessageIndex::clearIDs(std::size_t expected) {
  // The size starts at 16 and doubles, so it remains a power of two, as masking with size - 1
  // requires.
  std::size_t capacity = 16;
  while (capacity * 3 < expected * 4) capacity *= 2;
  idEntries_.assign(capacity, IDEntry{});
  idCount_ = 0;
  gradedEntries_ = 0;
}

void LocalMessageIndex::growIDs() { rehashIDs(std::max<std::size_t>(16, idEntries_.size() * 2)); }

void LocalMessageIndex::reserveIDs(std::size_t count) {
  std::size_t capacity = std::max<std::size_t>(16, idEntries_.size());
  while (capacity * 3 < count * 4) capacity *= 2;
  if (capacity > idEntries_.size()) rehashIDs(capacity);
}

void LocalMessageIndex::rehashIDs(std::size_t capacity) {
  std::vector<IDEntry> old(capacity);
  old.swap(idEntries_);
  const std::size_t mask = idEntries_.size() - 1;
  // Entries are copied whole, so slots and grades carry over, and the stored hash makes it
  // unnecessary to read any id from the list.
  for (const IDEntry& entry : old) {
    if (entry.slot == kNoSlot) continue;
    std::size_t at = entry.idHash() & mask;
    while (idEntries_[at].slot != kNoSlot) at = (at + 1) & mask;
    idEntries_[at] = entry;
  }
}

std::size_t LocalMessageIndex::descentsIn(const MessageList& messages, std::size_t from,
                                          std::size_t to) const {
  std::size_t count = 0;
  // A pair belongs to the offset of its first message, so [from, to) names pairs rather than
  // messages, and the last message of the list starts none.
  for (std::size_t i = from; i < to && i + 1 < messages.size(); ++i) {
    if (isDescent(messages[i], messages[i + 1])) ++count;
  }
  return count;
}

std::vector<std::size_t> LocalMessageIndex::offsetsOf(const CanonicalIDSet* ids) const {
  std::vector<std::size_t> offsets;
  if (!ids) return offsets;
  offsets.reserve(ids->size());
  for (const auto& id : *ids) {
    if (const auto offset = find(id)) offsets.push_back(*offset);
  }
  std::sort(offsets.begin(), offsets.end());
  return offsets;
}

std::vector<LocalMessageIndex::MergeRef> LocalMessageIndex::mergeRefs(const CanonicalIDSet& carriers) const {
  std::vector<MergeRef> refs;
  for (const auto& carrier : carriers) {
    const auto offset = find(carrier);
    const TranscriptIdentityMerge* merge = merges_.find(carrier);
    // The refs point into the merge table and carry current offsets, so they should be used before
    // the index is changed again.
    if (offset && merge) refs.push_back({*offset, merge});
  }
  std::sort(refs.begin(), refs.end(), [](const MergeRef& a, const MergeRef& b) { return a.offset < b.offset; });
  return refs;
}

bool LocalMessageIndex::seedGraded(std::string_view id) const {
  if (idCount_ > 0) {
    if (const std::size_t at = idEntry(id, idHash(id)); at != kNoEntry) return idEntries_[at].graded();
  }
  return gradedUnstored_.contains(id);
}

void LocalMessageIndex::setSeedGraded(const std::string& id, bool graded) {
  const std::size_t at = idCount_ > 0 ? idEntry(id, idHash(id)) : kNoEntry;
  if (at == kNoEntry) {
    if (graded) {
      gradedUnstored_.insert(id);
    } else {
      gradedUnstored_.erase(id);
    }
    return;
  }
  IDEntry& entry = idEntries_[at];
  if (entry.graded() == graded) return;
  // The grade is one bit of the stored hash, and idHash gives the hash without it, so grading an
  // entry does not affect where it is found.
  entry.hash = graded ? entry.hash | kSeedGrade : entry.idHash();
  if (graded) {
    ++gradedEntries_;
  } else {
    --gradedEntries_;
  }
}

std::vector<std::string> LocalMessageIndex::seedGradedIDs() const {
  // Grades on unstored ids come first, followed by those of stored messages in list order.
  std::vector<std::string> ids(gradedUnstored_.begin(), gradedUnstored_.end());
  for (const std::size_t offset : seedGradedOffsets()) ids.push_back((*list_)[offset].id);
  return ids;
}

std::vector<std::size_t> LocalMessageIndex::seedGradedOffsets() const {
  std::vector<std::size_t> offsets;
  // Without graded entries the walk over the whole table is skipped. Otherwise offsets come out in
  // hash order and have to be sorted.
  if (gradedEntries_ == 0) return offsets;
  offsets.reserve(gradedEntries_);
  for (const IDEntry& entry : idEntries_) {
    if (entry.slot != kNoSlot && entry.graded()) offsets.push_back(static_cast<std::size_t>(entry.slot - origin_));
  }
  std::sort(offsets.begin(), offsets.end());
  return offsets;
}

}  // namespace varn::store
