#pragma once
// The conversation store's index over its stored message list: where each
// message id stands, which ids are seed-graded, which identity merges the
// stored messages carry, and the lookups the merge rules make over the list
// (tool calls by call id, file-denial proofs by legacy id, inline images by
// agent, positions by key, alias owners by replayed id).
//
// The index does not own the list, but reads the ids in it (so the list it
// was last given must outlive its answers). Every operation that changes the
// list takes it by reference and keeps the two in step, touching only the
// entries of the messages it moves; `rebuild` derives everything from a list
// that was changed elsewhere. Between two operations the index equals a
// `rebuild` of the list, besides the seed grades (ids are unique in the list;
// with a repeated id the later position wins, as in `rebuild`).
//
// Ids, call ids, agent ids and scopes compare canonically, as everywhere in
// the domain. Not thread-safe: the store touches it only on its own strand.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "domain/chat_message.h"
#include "domain/transcript_identity_merge.h"
#include "store/domain_vocabulary.h"
#include "store/message_list.h"
#include "support/text.h"

namespace varn::store {

class SnapshotMessageMerge;

// A set of texts that compare canonically.
using CanonicalIDSet = std::unordered_set<std::string, support::CanonicalHash, support::CanonicalEqual>;
template <class V>
using CanonicalIDMap = std::unordered_map<std::string, V, support::CanonicalHash, support::CanonicalEqual>;

// The identity merges of a set of carrier messages, found by the ids they
// name as replayed sources and by the merges they may overlap.
class IdentityMergeIndex {
 public:
  // Records (or replaces) the merge carried by `carrier`.
  void add(const std::string& carrier, const TranscriptIdentityMerge& merge);
  void remove(std::string_view carrier);
  void clear();
  // Makes room for `carriers` merges at once (a long view appends many).
  void reserve(std::size_t carriers);
  const TranscriptIdentityMerge* find(std::string_view carrier) const;
  bool empty() const { return merges_.empty(); }
  const CanonicalIDMap<TranscriptIdentityMerge>& all() const { return merges_; }

  // Carriers of the merges for which `id` may be a replayed source: a
  // superset of those whose `sourcePosition(for: id)` is present.
  CanonicalIDSet carriersNaming(std::string_view id) const;
  // Carriers of the merges that `merge` may overlap: a superset of those for
  // which `merge.overlaps(them)` holds.
  CanonicalIDSet carriersOverlapping(const TranscriptIdentityMerge& merge) const;
  // Carriers of the merges whose canonical message id is `id`.
  CanonicalIDSet carriersOfCanonical(std::string_view id) const;

 private:
  // Live-stream merges of one source-id prefix, by range lower bound.
  struct RangeBucket {
    std::multimap<std::int64_t, std::pair<std::int64_t, std::string>> byLower;  // lower -> (upper, carrier id)
    std::int64_t widestSpan = 0;                                                 // upper - lower, at least 0
    std::string nfcPrefix;  // the prefix's NFC form, which an ASCII id's prefix must equal byte for byte
  };
  // Up to this many prefixes, an ASCII id is matched against each of them
  // instead of looking up every split of its digits.
  static constexpr std::size_t kScannedPrefixes = 8;

  CanonicalIDMap<TranscriptIdentityMerge> merges_;  // carrier id -> merge
  CanonicalIDMap<RangeBucket> liveStreamMerges_;    // source id prefix -> ranges
  CanonicalIDMap<CanonicalIDSet> replayMerges_;     // canonical or replayed id -> carrier ids
  CanonicalIDMap<CanonicalIDSet> canonicals_;       // canonical id -> carrier ids
};

class LocalMessageIndex {
 public:
  // How many of the newest messages `streamingMessageIndex` looks at before
  // it asks the id index.
  static constexpr std::size_t kStreamingWindow = 16;

  // An identity merge with the offset of the stored message carrying it;
  // valid until the index next changes.
  struct MergeRef {
    std::size_t offset = 0;
    const TranscriptIdentityMerge* merge = nullptr;
  };

  // Derives the whole index from `messages` (one pass; the maps keep their
  // storage). The list holds no seed grades: they are all cleared.
  void rebuild(const MessageList& messages);

  // The offset of the message with this id, in the list last given to the
  // index (which must outlive the answers).
  std::optional<std::size_t> find(std::string_view id) const;
  std::size_t size() const { return idCount_; }

  // The message that receives streamed updates: the first of the newest
  // `kStreamingWindow` messages (oldest first) with the id, else the id index.
  std::optional<std::size_t> streamingMessageIndex(const MessageList& messages,
                                                   std::string_view id) const;

  // The identity merges of the stored messages, in message order.
  std::vector<TranscriptIdentityMerge> identityMerges() const;

  // --- changes that keep list and index in step ----------------------------

  // Inserts a message whose id is not stored at its place in transcript
  // order (as TranscriptOrdering::inserting); answers where it now stands.
  // Only the messages after it move.
  std::size_t insert(MessageList& messages, ChatMessage message);
  // Writes `message` over the one at `at` (normally a newer copy of it).
  void replace(MessageList& messages, std::size_t at, ChatMessage message);
  // Removes every message whose id is in `ids`, keeping the order of the
  // rest (withdrawing a local message, retiring aliases); answers how many left.
  std::size_t erase(MessageList& messages, const CanonicalIDSet& ids);

  // --- seed grades -----------------------------------------------------------

  // The ids whose last accepted copy came from another source than the live
  // feed. A stored message's grade is a mark on its id entry; an id graded
  // while not stored (or whose message left the list) is kept by name until
  // it is stored again or its grade is dropped.
  bool seedGraded(std::string_view id) const;
  void setSeedGraded(const std::string& id, bool graded);
  // Every graded id, in no particular order.
  std::vector<std::string> seedGradedIDs() const;
  // The offsets, ascending, of the stored messages that are graded.
  std::vector<std::size_t> seedGradedOffsets() const;

  // Whether the list is in transcript order: no two neighbours positioned in
  // one scope stand in descending order, so TranscriptOrdering::sorted would
  // leave it as it is.
  bool isSorted() const { return descents_ == 0; }

  // --- lookups for the merge rules -----------------------------------------

  // Offsets, ascending, of the single-tool-call messages whose call id is `callID`.
  std::vector<std::size_t> toolCallOffsets(std::string_view callID) const;
  // Offsets, ascending, of the single-tool-call messages whose file-denial
  // proof (valid or not) lists `legacyID`.
  std::vector<std::size_t> fileDenialProofOffsets(std::string_view legacyID) const;
  // Offsets, ascending, of the agent's messages that show an inline image.
  std::vector<std::size_t> inlineImageOffsets(std::string_view agentID) const;
  // The id of the last message (in list order) positioned under this key
  // (see `positionKey`).
  std::optional<std::string> positionHolder(std::string_view key) const;
  // Whether some position key has more than one holder, and whether `key` has.
  bool hasSharedPositions() const { return sharedPositions_ > 0; }
  bool positionShared(std::string_view key) const;
  // How many messages are positioned in this scope (of any agent).
  std::size_t positionedInScope(std::string_view scope) const;
  // The agents whose positioned messages use more than one position scope,
  // in ascending text order. Kept as messages come and go, so asking costs
  // nothing for a long transcript.
  std::vector<std::string> mixedScopeAgents() const;
  // The merges, in message order, for which `id` may be a replayed source: a
  // superset of those whose `sourcePosition(for: id)` is present.
  std::vector<MergeRef> mergesNaming(std::string_view id) const;
  // The merges, in message order, that `merge` may overlap: a superset of
  // those for which `merge.overlaps(them)` holds.
  std::vector<MergeRef> mergesOverlapping(const TranscriptIdentityMerge& merge) const;

  // The position key: agent id, "|", scope, "|", value in decimal.
  static std::string positionKey(const std::string& agentID, const TranscriptCoordinate& position);
  // The same key written into `key` (emptied first), a string of any
  // allocator; sized exactly, so that a short key stays in the string's own
  // buffer.
  template <class String>
  static void writePositionKey(String& key, std::string_view agentID, const TranscriptCoordinate& position) {
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, position.value).ptr;
    const auto digitCount = static_cast<std::size_t>(written - digits);
    key.clear();
    key.reserve(agentID.size() + position.scope.size() + 2 + digitCount);
    key.append(agentID).append("|").append(position.scope).append("|").append(digits, digitCount);
  }
  // The call id that indexes a message: its single tool call's, when not empty.
  static const std::string* indexedCallID(const ChatMessage& message);

 private:
  friend class SnapshotMessageMerge;

  // Which part of the index an add or remove touches.
  enum Parts : unsigned { kIDs = 1, kLookups = 2, kPositions = 4, kMerges = 8, kAll = 15 };

  void add(const ChatMessage& message, std::size_t offset, unsigned parts);
  void remove(const ChatMessage& message, unsigned parts);
  // The list whose ids the id index reads.
  void bind(const MessageList& messages) { list_ = &messages; }
  // Takes the offsets of messages[from, to) out of the id index before they
  // move (an entry that belongs to another message of the same id stays).
  void unbind(const MessageList& messages, std::size_t from, std::size_t to);
  // Moves the entry of `message` (found by hash and slot alone, so it may be
  // moved whatever stands around it) from one slot to another; its grade
  // goes with it. Order the moves of a shift so that no two entries ever
  // share a slot, or park them first (`parkedSlot`).
  void moveEntry(const ChatMessage& message, std::int64_t from, std::int64_t to);
  std::int64_t slotOf(std::size_t offset) const { return static_cast<std::int64_t>(offset) + origin_; }
  // Slots no list offset reaches, for entries whose messages are in flight.
  static std::int64_t parkedSlot(std::size_t k) { return kParkedSlots + static_cast<std::int64_t>(k); }
  static constexpr std::int64_t kParkedSlots = std::int64_t{1} << 62;
  // Records the offsets of messages[from, to), which were unbound before
  // they moved (or never recorded).
  void reindex(const MessageList& messages, std::size_t from, std::size_t to);
  // `count` messages were put in front of the list: every recorded offset
  // grows by `count` (the new ones are recorded by the caller).
  void shiftForPrepended(std::size_t count) { origin_ -= static_cast<std::int64_t>(count); }
  // Descents among the pairs that start at [from, to) (clamped to the list).
  std::size_t descentsIn(const MessageList& messages, std::size_t from, std::size_t to) const;
  std::vector<std::size_t> offsetsOf(const CanonicalIDSet* ids) const;
  // The position part: a holder joins or leaves a key, and the agent's count
  // of keys per scope follows.
  void addPositionHolder(const ChatMessage& message);
  void erasePositionHolder(std::string_view key, std::string_view id);
  std::vector<MergeRef> mergeRefs(const CanonicalIDSet& carriers) const;

  // The id index holds no copy of the ids: an open-addressing table
  // (linear probing) of an id's canonical hash and its slot, where a lookup
  // compares the id of the message at the slot. So no entry may keep the
  // slot of a message that moved: whatever moves messages unbinds them first
  // and reindexes them where they land.
  // Offsets are kept as slots: offset = slot - origin_. Messages put in
  // front of the list lower the origin instead of rewriting every slot.
  // The top bit of `hash` is the seed-grade mark (see `seedGraded`); the
  // hash itself is the id's canonical hash without it.
  struct IDEntry {
    std::uint64_t hash = 0;
    std::int64_t slot = kNoSlot;
    std::uint64_t idHash() const { return hash & ~kSeedGrade; }
    bool graded() const { return (hash & kSeedGrade) != 0; }
  };
  static constexpr std::uint64_t kSeedGrade = std::uint64_t{1} << 63;
  static constexpr std::int64_t kNoSlot = std::numeric_limits<std::int64_t>::min();
  static constexpr std::size_t kNoEntry = std::numeric_limits<std::size_t>::max();
  static std::uint64_t idHash(std::string_view id) { return support::CanonicalHash{}(id) & ~kSeedGrade; }
  std::size_t idEntry(std::string_view id, std::uint64_t hash) const;
  // Asks for the entry where a lookup of an id with this canonical hash starts.
  void prefetchID(std::uint64_t canonicalHash) const {
    if (!idEntries_.empty()) __builtin_prefetch(&idEntries_[(canonicalHash & ~kSeedGrade) & (idEntries_.size() - 1)]);
  }
  std::size_t idEntryAt(std::uint64_t hash, std::int64_t slot) const;
  void assignID(const std::string& id, std::int64_t slot);
  // Takes the entry out; a graded id keeps its grade by name.
  void eraseIDEntry(std::size_t at, std::string_view id);
  void clearIDs(std::size_t expected);
  void growIDs();
  // Makes room for `count` ids at once, so that a long run of new ids (a
  // bootstrap) spreads the entries once instead of at every doubling.
  void reserveIDs(std::size_t count);
  void rehashIDs(std::size_t capacity);
  std::vector<IDEntry> idEntries_;  // empty, or a power of two of them
  std::size_t idCount_ = 0;
  std::size_t gradedEntries_ = 0;
  CanonicalIDSet gradedUnstored_;  // graded ids without an entry
  const MessageList* list_ = nullptr;
  std::int64_t origin_ = 0;
  CanonicalIDMap<CanonicalIDSet> toolCalls_;     // call id -> carrier ids
  CanonicalIDMap<CanonicalIDSet> proofs_;        // legacy id -> carrier ids
  CanonicalIDMap<CanonicalIDSet> inlineImages_;  // agent id -> ids
  // The ids positioned under one key: nearly always one, so it is held in
  // place, and the key's agent id and scope are read from the key itself.
  // Every stored message has an entry here, so it is kept small.
  class PositionHolders {
   public:
    PositionHolders() = default;
    PositionHolders(const PositionHolders& other);
    PositionHolders& operator=(const PositionHolders& other);
    PositionHolders(PositionHolders&&) noexcept = default;
    PositionHolders& operator=(PositionHolders&&) noexcept = default;
    ~PositionHolders();

    std::size_t size() const { return count_; }
    bool insert(const std::string& id);
    bool erase(std::string_view id);
    template <class F>
    void forEach(F&& f) const {
      if (count_ == 0) return;
      f(first_);
      if (more_) {
        for (const auto& id : *more_) f(id);
      }
    }
    std::uint32_t agentBytes = 0;  // the key is agent id, "|", scope, "|", value
   private:
    std::uint32_t count_ = 0;
    std::string first_;
    // The rare further holders behind one pointer, not an empty vector's
    // three in every stored message's entry.
    std::unique_ptr<std::vector<std::string>> more_;
  };
  static std::string_view agentOfKey(std::string_view key, const PositionHolders& holders);
  static std::string_view scopeOfKey(std::string_view key, const PositionHolders& holders);
  CanonicalIDMap<PositionHolders> positions_;                  // position key -> holders
  std::size_t sharedPositions_ = 0;                            // keys with two or more holders
  CanonicalIDMap<CanonicalIDMap<std::size_t>> scopeKeys_;      // agent id -> scope -> keys in use
  CanonicalIDSet mixedScopeAgents_;                            // agents with two or more scopes
  CanonicalIDMap<std::size_t> scopeMessages_;                  // scope -> messages positioned in it
  IdentityMergeIndex merges_;
  std::size_t descents_ = 0;
};

// A descent: both positioned in one scope, the first with the greater value.
bool isDescent(const ChatMessage& first, const ChatMessage& second);

}  // namespace varn::store
