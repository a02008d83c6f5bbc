/*
 * Checks the snapshot merge in two ways: against fixed expected results and against a slower merge
 * written out plainly in ReferenceMerge. Both merges start from equal StoreState copies, and
 * expectLikeReference compares the message list, the result, stamps, seed grades and the order of
 * issue calls. The index that the real merge updates in place is also compared with one rebuilt
 * from the final list. runMerge carries the seed set into the index before a merge and back out
 * after it. The random test at the end feeds both merges small, colliding inputs and then checks
 * that enough of the interesting paths were reached.
 */
#include "store/snapshot_message_merge.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <variant>

#include "domain/image_journey.h"
#include "domain/transcript_ordering.h"
#include "store/file_denial_alias_rules.h"
#include "store/message_merge_decisions.h"
#include "store/tests/store_rule_builders.h"
#include "store/tool_call_folding.h"

namespace varn::store {
namespace snapshot_message_merge_test {

using namespace testing;

// One call of the store's issue book, as the merge made it.
struct IssueCall {
  // True for a remembered issue, false for a forgotten one. A forget fills in only the key; both
  // merges leave the code and agent in the same empty form, so the calls still compare equal.
  bool remember = true;
  TranscriptSyncError code = TranscriptSyncError::identityConflict;
  std::string key;
  std::optional<std::string> agent;
  friend bool operator==(const IssueCall&, const IssueCall&) = default;
};

// The store state a merge changes, with stamps that count up so that two
// merges stamping in one order give equal stamps.
struct StoreState {
  MessageList messages;
  MutationStamps stamps;
  CanonicalIDSet seeds;
  std::vector<IssueCall> issues;
  // Copied with the rest of the state, so a copy goes on from the same number: after three stamped
  // messages both merges give out number 4 next.
  int nextStamp = 0;

  // Writes the counter into the last two bytes, high byte first: 258 becomes 1 and 2. Stamps of
  // one state are therefore distinct up to 65535, far more than a test uses.
  support::Uuid newStamp() {
    support::Uuid id;
    const int n = ++nextStamp;
    id.bytes[14] = static_cast<std::uint8_t>(n >> 8);
    id.bytes[15] = static_cast<std::uint8_t>(n);
    return id;
  }
};

struct MergeOptions {
  // Null means no stamps from a read are known, so the plain merge can prove the replacement of a
  // piece only by its version.
  const SnapshotRead* read = nullptr;
  bool qualified = false;
  bool seed = false;
  bool replacesSeeds = false;
  // Decides the grade of what is stored: live takes the seed grade away, the other sources give
  // it. With historyPage the result also says what incoming messages were folded into.
  MessageSource source = MessageSource::history;
  TextSet coverage;
  std::map<std::string, std::string> retired;  // agent -> retired scope
};

// The seed grades live in the index; the tests keep them as a set beside the
// list and hand them over for each merge.
void putSeeds(const CanonicalIDSet& seeds, LocalMessageIndex& index) {
  // Grades left over from an earlier merge have to go first; adding the set alone would leave the
  // index with more seeds than the test asked for.
  for (const auto& id : index.seedGradedIDs()) {
    if (!seeds.contains(id)) index.setSeedGraded(id, false);
  }
  for (const auto& id : seeds) index.setSeedGraded(id, true);
}

// The index must already match state.messages, by a rebuild or an earlier merge, since the merge
// finds messages through it. List, index and stamps are changed in place, and issue calls are
// logged in the order they are made.
SnapshotMessageMergeResult runMerge(const std::vector<ChatMessage>& view, const MergeOptions& options, StoreState& state,
                                    LocalMessageIndex& index) {
  putSeeds(state.seeds, index);
  SnapshotMessageMergeInput input{view, options.read, options.qualified, options.seed, options.replacesSeeds,
                                  options.source, options.coverage,
                                  [&](const std::string& agent, const std::string& scope) {
                                    const auto found = options.retired.find(agent);
                                    return found != options.retired.end() && found->second == scope;
                                  }};
  SnapshotMessageMergeStore store{
      state.messages,
      index,
      state.stamps,
      [&] { return state.newStamp(); },
      [&](TranscriptSyncError code, const std::string& key, const std::optional<std::string>& agent) {
        state.issues.push_back({true, code, key, agent});
      },
      [&](const std::string& key) { state.issues.push_back({false, {}, key, {}}); }};
  auto result = mergeSnapshotMessages(input, store);
  // Takes the grades back from the index, so that the next merge on this state, or a comparison,
  // sees what this merge changed.
  const std::vector<std::string> graded = index.seedGradedIDs();
  state.seeds = CanonicalIDSet(graded.begin(), graded.end());
  return result;
}

// --- a plain merge: a copy of the list, indexes rebuilt after every removal,
// new messages appended, one sort at the end ----------------------------------

class ReferenceMerge {
 public:
  // Works on a copy of the list, which is written back at the end of run, but changes stamps,
  // seeds and issues in the given state directly. The view and options are held by reference and
  // must outlive the object.
  ReferenceMerge(const std::vector<ChatMessage>& view, const MergeOptions& options, StoreState& state)
      : view_(view), options_(options), state_(state), working_(state.messages.begin(), state.messages.end()) {
    rebuildIDs();
    for (const auto& m : working_) {
      // If two stored messages share a position, the later one in the list becomes its holder.
      if (m.position) positions_[LocalMessageIndex::positionKey(m.agentID, *m.position)] = m.id;
      if (m.hasInlineImage()) images_[m.agentID].insert(m.id);
      if (m.identityMerge) merges_.push_back(*m.identityMerge);
    }
  }

  SnapshotMessageMergeResult run() {
    std::vector<std::string> order;
    std::map<std::string, std::vector<ChatMessage>> groups;
    for (const auto& m : view_) {
      // The position's scope counts before the version's. A message with neither cannot be
      // retired, and a retired one is skipped without an issue.
      const auto& coordinate = m.position ? m.position : m.version;
      const auto retired = options_.retired.find(m.agentID);
      if (coordinate && retired != options_.retired.end() && retired->second == coordinate->scope) continue;
      // Copies of one id are merged together, at the place where the id first appears in the view.
      // That order matters, because an earlier message can take a position or a stamp number
      // before a later one.
      if (!groups.contains(m.id)) order.push_back(m.id);
      groups[m.id].push_back(m);
    }
    for (const auto& id : order) mergeID(groups[id]);
    if (options_.replacesSeeds) {
      // Agents and ids come from the whole view, retired messages included. A seed is dropped if
      // its agent is in the view and its id is not; its stamp and grade stay, and no issue is
      // forgotten for it.
      TextSet agents, ids;
      for (const auto& m : view_) agents.insert(m.agentID), ids.insert(m.id);
      std::erase_if(working_, [&](const ChatMessage& m) {
        return agents.contains(m.agentID) && !ids.contains(m.id) && state_.seeds.contains(m.id);
      });
    }
    // Until here new messages stand at the end of the working list, so the rules run before this
    // see them unsorted.
    const std::vector<ChatMessage> sorted =
        TranscriptOrdering::sorted(std::vector<ChatMessage>(working_.begin(), working_.end()));
    state_.messages.assign(sorted.begin(), sorted.end());
    return result_;
  }

 private:
  // Both the id map and the index hold offsets, so a removal makes them wrong for whatever stood
  // behind the removed message.
  void rebuildIDs() {
    ids_.clear();
    for (std::size_t i = 0; i < working_.size(); ++i) ids_[working_[i].id] = i;
    index_.rebuild(working_);
  }
  std::optional<std::size_t> offsetOf(const std::string& id) const {
    const auto found = ids_.find(id);
    return found == ids_.end() ? std::nullopt : std::optional(found->second);
  }
  void remember(TranscriptSyncError code, const std::string& key, const std::string& agent) {
    state_.issues.push_back({true, code, key, agent});
  }
  void forget(const std::string& key) { state_.issues.push_back({false, {}, key, {}}); }
  // Stamps are counted, so the order of these calls is part of what the comparison checks: the
  // same stamps in another order would fail.
  void stamp(const std::string& id) { state_.stamps[id] = state_.newStamp(); }
  void grade(const std::string& id) {
    if (options_.source == MessageSource::live) {
      state_.seeds.erase(id);
    } else {
      state_.seeds.insert(id);
    }
  }
  // Offsets taken before this call are no longer valid after it. Positions, images, stamps and
  // grades are left to the caller.
  void removeIDs(const CanonicalIDSet& gone) {
    std::erase_if(working_, [&](const ChatMessage& m) { return gone.contains(m.id); });
    rebuildIDs();
  }
  // Replaces a held message where it stands and appends a new one; neither sorts, so existing
  // offsets remain good.
  void put(const ChatMessage& m) {
    if (const auto offset = offsetOf(m.id)) {
      working_[*offset] = m;
    } else {
      working_.push_back(m);
      ids_[m.id] = working_.size() - 1;
    }
    index_.rebuild(working_);
  }

  void retireAliases(const ChatMessage& canonical) {
    const auto offsets = TolmRules::fileDenialAliases(canonical, working_, index_);
    if (offsets.empty()) return;
    std::vector<ChatMessage> aliases;
    CanonicalIDSet gone;
    // The aliases are copied out first, because the offsets that name them mean something else
    // once the removal has run.
    for (const auto offset : offsets) aliases.push_back(working_[offset]), gone.insert(working_[offset].id);
    removeIDs(gone);
    for (const auto& a : aliases) {
      state_.stamps.erase(a.id);
      state_.seeds.erase(a.id);
      forget(a.id);
    }
    for (const auto& a : aliases) {
      if (!a.position) continue;
      const auto key = LocalMessageIndex::positionKey(a.agentID, *a.position);
      // The canonical message may have taken over the alias's position already. Erasing the entry
      // without this check would free a position that is in use.
      if (positions_.contains(key) && positions_[key] == a.id) positions_.erase(key);
    }
  }

  // Decides one id. The checks run in order and the first refusal ends it with a single issue,
  // before the working list is changed; what passes them all goes to accept_.
  void mergeID(const std::vector<ChatMessage>& copies) {
    auto winner = TolmRules::inBatchWinner(copies);
    // No winner means the copies within the view disagree. One issue is filed for the whole group,
    // not one for each copy.
    if (!winner) return remember(TranscriptSyncError::versionConflict, copies.front().id, copies.front().agentID);
    ChatMessage c = *winner;
    const auto currentOffset = offsetOf(c.id);
    // A copy rather than a reference, as the decision may build a new message from it.
    const std::optional<ChatMessage> current =
        currentOffset ? std::optional(working_[*currentOffset]) : std::nullopt;
    // A plain copy of a message that was merged earlier carries no merge proof of its own. The
    // stored proof is put back if it still fits, so that storing the copy does not lose it.
    if (!c.identityMerge && current && current->identityMerge && current->identityMerge->validatesCanonical(c)) {
      c.identityMerge = current->identityMerge;
    }
    if (!TolmRules::metadataValid(c)) return remember(TranscriptSyncError::orderUnavailable, c.id, c.agentID);
    if (TolmRules::isRetiredFileDenialAlias(c, working_)) return;
    // The id was already absorbed into a merged message, so it must not come back as a message of
    // its own. At most an issue is recorded.
    if (const auto owner = TolmRules::aliasOwner(c.id, merges_, index_, working_)) {
      if (const auto issue = TolmRules::aliasReplayIssue(c, working_[owner->offset], owner->proof)) {
        remember(*issue, c.id, c.agentID);
      }
      return;
    }
    std::optional<std::size_t> echo;
    if (!options_.seed) {
      std::vector<std::size_t> offsets;
      for (const auto& id : images_[c.agentID]) {
        // The image set can still name messages that have left the list, such as retired aliases;
        // those have no offset and are passed over.
        if (const auto o = offsetOf(id)) offsets.push_back(*o);
      }
      const auto matches = TolmRules::inlineEchoMatches(c, working_, &offsets);
      // With two candidates nothing tells which local message the echo belongs to, so neither is
      // touched.
      if (matches.size() >= 2) return remember(TranscriptSyncError::identityConflict, c.id, c.agentID);
      if (matches.size() == 1) echo = matches.front();
    }
    if (c.position) {
      const auto key = LocalMessageIndex::positionKey(c.agentID, *c.position);
      if (positions_.contains(key) && !textEquals(positions_[key], c.id)) {
        const std::string& holder = positions_[key];
        const auto holderOffset = offsetOf(holder);
        const ToolCallPart* call = c.singleToolCall();
        // A position has one holder. It may pass to another id in two cases: the holder is the
        // local message this echo will be folded into, or it is a message that this call's denial
        // proof represents.
        const bool allowed = (echo && textEquals(working_[*echo].id, holder)) ||
                             (holderOffset && call && call->fileDenialAlias &&
                              call->fileDenialAlias->validatesCanonical(c) &&
                              call->fileDenialAlias->represents(working_[*holderOffset], c));
        if (!allowed) return remember(TranscriptSyncError::orderUnavailable, c.id, c.agentID);
      }
    }
    const bool coverage = options_.coverage.contains(c.agentID);
    const ChatMessage* cur = current ? &*current : nullptr;
    MergeDecision decision =
        TolmRules::decide(c, cur, options_.read, state_.stamps, options_.qualified, coverage, options_.seed);
    if (current) {
      // A denial that is proven to stand for the stored message wins even where the general rules
      // would refuse or absorb it.
      const auto proof = c.fileDenialAlias();
      if ((proof && proof->represents(*current, c)) ||
          TolmRules::coveredFileDenialCorrectsDone(c, *current, working_)) {
        decision = merge_decision::Accept{c};
      }
    }
    std::vector<ChatMessage> replaced;
    if (c.identityMerge) {
      const TranscriptIdentityMerge& m = *c.identityMerge;
      // Collects the stored messages that the incoming one claims to be made of. The message with
      // the same id is not among them; it is replaced by the ordinary path.
      for (const auto& w : working_) {
        if (!textEquals(w.id, c.id) && m.sourcePosition(w.id)) replaced.push_back(w);
      }
      for (const auto& r : replaced) {
        // The proof must fit every piece found, and a piece that is itself a merge must be covered
        // as a whole. One misfit refuses the merge, so pieces are not removed in part.
        if (!m.represents(r) || (r.identityMerge && !m.covers(*r.identityMerge))) {
          return remember(TranscriptSyncError::identityConflict, c.id, c.agentID);
        }
      }
      // Merges that overlap without one covering the other would leave some source in two
      // messages.
      for (const auto& w : working_) {
        if (!textEquals(w.id, c.id) && w.identityMerge && m.overlaps(*w.identityMerge) &&
            !m.covers(*w.identityMerge)) {
          return remember(TranscriptSyncError::identityConflict, c.id, c.agentID);
        }
      }
      for (const auto& r : replaced) {
        // A piece stored at version 7 is not replaced by a merged message at version 6 of the same
        // scope. Versions of different scopes are not compared.
        if (r.version && c.version && r.version->scope == c.version->scope && r.version->value > c.version->value) {
          return remember(TranscriptSyncError::staleRead, c.id, c.agentID);
        }
      }
      // While seeding with nothing held and nothing to replace, there is no newer content to lose,
      // so no proof is asked for.
      if (options_.seed && !current && replaced.empty()) {
        decision = merge_decision::Accept{c};
      } else {
        // The same merge arriving again with no pieces left changes nothing that needs proving.
        const bool same = current && current->identityMerge && *current->identityMerge == m && replaced.empty();
        // Starts from the kind of read: without a qualified read, or while seeding, no piece can
        // make it true. With no pieces this value alone decides.
        bool proven = options_.qualified && !options_.seed;
        for (const auto& r : replaced) {
          // A piece may go if its stamp is still the one the read saw, or if its version shows
          // that the merged message includes it. For example, a piece at version 4 inside a source
          // range passes when the merged message has version 5 in the same scope.
          const bool unchanged = options_.read && stampUnchanged(&options_.read->messages, state_.stamps, r.id);
          bool inRange = false;
          for (const auto& range : m.sourceRanges) inRange = inRange || (r.version && range.contains(r.version->value));
          const bool byVersion = r.version && r.version->scope == m.canonicalPosition.scope && inRange && c.version &&
                                 c.version->scope == r.version->scope && c.version->value >= r.version->value;
          proven = proven && (unchanged || byVersion);
        }
        if (!same && !proven) return remember(TranscriptSyncError::staleRead, c.id, c.agentID);
        if (!m.providerReplay) {
          // The stored content is kept, but the new proof is put on it. Left absorbed, the message
          // would keep its old proof and the pieces would stay in the list.
          decision = TolmRules::identityMergeDecision(c, cur, options_.read, options_.qualified, state_.stamps);
        } else if (std::holds_alternative<merge_decision::Absorb>(decision) && current &&
                   !(current->identityMerge && *current->identityMerge == m)) {
          ChatMessage adopted = *current;
          adopted.identityMerge = m;
          decision = merge_decision::Accept{adopted};
        }
      }
    }
    if (const auto* reject = std::get_if<merge_decision::Reject>(&decision)) {
      return remember(reject->issue, c.id, c.agentID);
    }
    const auto* accept = std::get_if<merge_decision::Accept>(&decision);
    // An absorbed message ends here: no stamp, no grade, no issue, and no entry in the result.
    if (!accept) return;
    accept_(c, accept->message, echo, replaced, coverage);
  }

  // Stores a decided message in one of three ways, tried in this order: into the local message it
  // echoes, into a stored tool call, or under its own id. c is the message as it arrived and m the
  // one to store, which can differ.
  void accept_(const ChatMessage& c, ChatMessage m, std::optional<std::size_t> echo,
               const std::vector<ChatMessage>& replaced, bool coverage) {
    const bool page = options_.source == MessageSource::historyPage;
    if (echo) {
      const ChatMessage target = working_[*echo];
      if (auto merged = ImageJourney::adoptEcho(target, m)) {
        // The old position is given up only if the merged message has left it; otherwise the entry
        // would vanish for a position still in use.
        if (target.position && !(merged->position && *merged->position == *target.position)) {
          positions_.erase(LocalMessageIndex::positionKey(target.agentID, *target.position));
        }
        if (merged->position) positions_[LocalMessageIndex::positionKey(merged->agentID, *merged->position)] = merged->id;
        // Filed under the incoming id, which never enters the list, so that a caller can find
        // where the message went.
        if (page) result_.foldedInto.insert_or_assign(c.id, *merged);
        working_[*echo] = *merged;
        index_.rebuild(working_);
        stamp(merged->id);
        // The local message loses its seed grade whatever the source is, unlike the other two
        // ways, which grade by source.
        state_.seeds.erase(merged->id);
        result_.upserted.push_back(*merged);
        if (options_.qualified && coverage) result_.coveredAgents.insert(c.agentID);
        forget(merged->id);
        return;
      }
    }
    // This comes after the echo step because a removal shifts offsets, and the echo is held as
    // one. It comes before the tool fold so that the fold sees the list without the pieces.
    if (!replaced.empty()) {
      CanonicalIDSet gone;
      for (const auto& r : replaced) gone.insert(r.id);
      removeIDs(gone);
      for (const auto& r : replaced) {
        images_[r.agentID].erase(r.id);
        state_.stamps.erase(r.id);
        state_.seeds.erase(r.id);
        forget(r.id);
        if (r.position) positions_.erase(LocalMessageIndex::positionKey(r.agentID, *r.position));
      }
      // A replaced piece that was itself a merge takes its proof with it; otherwise its sources
      // would still be looked up under a message that is gone.
      std::erase_if(merges_, [&](const TranscriptIdentityMerge& merge) { return gone.contains(merge.canonicalMessageID); });
    }
    const WireToolFold fold = TolmRules::foldWireTool(m, working_);
    if (const auto* update = std::get_if<wire_tool_fold::Update>(&fold)) {
      const ChatMessage& u = update->message;
      if (const auto offset = offsetOf(u.id)) working_[*offset] = u;
      index_.rebuild(working_);
      // The stamp, grade and result name the stored message, not the incoming one. This way adds
      // no covered agent and forgets no issue for the updated id.
      stamp(u.id);
      grade(u.id);
      result_.upserted.push_back(u);
      retireAliases(u);
      if (page && TolmRules::matchesCoveredFileDenial(c, u)) result_.foldedInto.insert_or_assign(c.id, u);
      return;
    }
    if (const auto* keep = std::get_if<wire_tool_fold::KeepExisting>(&fold)) {
      // Nothing is stored here. The incoming id is reported as folded only when its parts equal
      // the kept ones and the match is a covered denial.
      if (page && c.parts == keep->message.parts && TolmRules::matchesCoveredFileDenial(c, keep->message)) {
        result_.foldedInto.insert_or_assign(c.id, keep->message);
      }
      return;
    }
    if (m.position) positions_[LocalMessageIndex::positionKey(m.agentID, *m.position)] = m.id;
    put(m);
    if (m.hasInlineImage()) {
      images_[m.agentID].insert(m.id);
    } else {
      images_[m.agentID].erase(m.id);
    }
    stamp(m.id);
    // A message has one merge proof at a time, so the old one is dropped before the new one, if
    // there is one, is added.
    std::erase_if(merges_, [&](const TranscriptIdentityMerge& merge) { return textEquals(merge.canonicalMessageID, m.id); });
    if (m.identityMerge) merges_.push_back(*m.identityMerge);
    grade(m.id);
    result_.upserted.push_back(m);
    // Runs after the message is stored and has its position. The aliases' issues are thus
    // forgotten before the message's own, an order the comparison checks.
    retireAliases(m);
    if (options_.qualified && coverage) result_.coveredAgents.insert(m.agentID);
    forget(m.id);
  }

  const std::vector<ChatMessage>& view_;
  const MergeOptions& options_;
  StoreState& state_;
  MessageList working_;
  std::map<std::string, std::size_t> ids_;
  LocalMessageIndex index_;  // the id index as the rules take it
  std::map<std::string, std::string> positions_;
  // Ids of messages with an inline image by agent. Entries may outlive their message, so offsetOf
  // decides whether one still counts.
  std::map<std::string, TextSet> images_;
  std::vector<TranscriptIdentityMerge> merges_;
  SnapshotMessageMergeResult result_;
};

// Compares an index that was updated step by step with one built fresh from the same list. A
// difference means an update left a stale offset, position or flag behind even if the list itself
// is right.
void expectIndexInStep(const LocalMessageIndex& index, const MessageList& messages) {
  LocalMessageIndex fresh;
  fresh.rebuild(messages);
  ASSERT_EQ(index.size(), fresh.size());
  // The test's offsets are the list's own, so this catches an index that agrees with itself but
  // not with the list.
  for (std::size_t i = 0; i < messages.size(); ++i) ASSERT_EQ(index.find(messages[i].id), i) << messages[i].id;
  EXPECT_EQ(index.isSorted(), fresh.isSorted());
  EXPECT_EQ(index.identityMerges(), fresh.identityMerges());
  EXPECT_EQ(index.mixedScopeAgents(), fresh.mixedScopeAgents());
  EXPECT_EQ(index.hasSharedPositions(), fresh.hasSharedPositions());
  for (const auto& m : messages) {
    if (m.position) {
      const auto key = LocalMessageIndex::positionKey(m.agentID, *m.position);
      EXPECT_EQ(index.positionHolder(key), fresh.positionHolder(key)) << key;
      EXPECT_EQ(index.positionShared(key), fresh.positionShared(key)) << key;
      EXPECT_EQ(index.positionedInScope(m.position->scope), fresh.positionedInScope(m.position->scope));
    }
    EXPECT_EQ(index.inlineImageOffsets(m.agentID), fresh.inlineImageOffsets(m.agentID));
    if (const auto* call = LocalMessageIndex::indexedCallID(m)) {
      EXPECT_EQ(index.toolCallOffsets(*call), fresh.toolCallOffsets(*call));
    }
  }
}

// What the random merges went through, so the test can tell that it reached
// the paths worth comparing.
struct Reached {
  // These count merges in which something happened, not messages: five upserts in one merge add 1.
  // The issues map counts single remembered issues.
  int upserts = 0, folded = 0, removals = 0, unsortedStarts = 0;
  std::map<TranscriptSyncError, int> issues;
};

// Runs the merge and the plain merge on one start and compares everything.
void expectLikeReference(const std::vector<ChatMessage>& stored, const std::vector<ChatMessage>& view,
                         const MergeOptions& options, const std::string& label, Reached* reached = nullptr) {
  SCOPED_TRACE(label);
  StoreState mine;
  mine.messages.assign(stored.begin(), stored.end());
  for (const auto& m : stored) {
    mine.stamps[m.id] = mine.newStamp();
    // Grades a part of the ids as seeds without using random numbers: "m1" has two characters and
    // is a seed, "m10" has three and is not.
    if (m.id.size() % 2 == 0) mine.seeds.insert(m.id);
  }
  // Taken after the stamps and seeds are set, so both merges begin with the same state and the
  // same stamp counter.
  StoreState reference = mine;
  LocalMessageIndex index;
  index.rebuild(mine.messages);
  const auto result = runMerge(view, options, mine, index);
  const auto expected = ReferenceMerge(view, options, reference).run();
  // Fatal, since with different lists the remaining comparisons would only repeat the same
  // difference.
  ASSERT_EQ(mine.messages, reference.messages);
  EXPECT_EQ(result.upserted, expected.upserted);
  EXPECT_EQ(result.coveredAgents, expected.coveredAgents);
  EXPECT_EQ(result.foldedInto, expected.foldedInto);
  EXPECT_EQ(mine.stamps, reference.stamps);
  EXPECT_EQ(mine.seeds, reference.seeds);
  EXPECT_EQ(mine.issues, reference.issues);
  expectIndexInStep(index, mine.messages);
  if (reached) {
    reached->upserts += result.upserted.empty() ? 0 : 1;
    reached->folded += result.foldedInto.empty() ? 0 : 1;
    CanonicalIDSet after;
    for (const auto& m : mine.messages) after.insert(m.id);
    reached->removals += std::any_of(stored.begin(), stored.end(), [&](const ChatMessage& m) {
      return !after.contains(m.id);
    });
    reached->unsortedStarts += TranscriptOrdering::sorted(stored) == stored ? 0 : 1;
    for (const auto& call : mine.issues) {
      if (call.remember) ++reached->issues[call.code];
    }
  }
}

// A user message with text and an inline image, and no position: the kind of local message an echo
// can be folded into.
ChatMessage localImage(std::string id, std::string agent = "a1") {
  ChatMessage m = message(std::move(id), std::move(agent), MessageRole::user);
  FilePart file;
  file.name = "photo.jpg";
  file.presentation = FilePresentation::inlineSquare;
  m.parts = {MessagePart::text("look"), MessagePart::file(file)};
  return m;
}

// The same text as the local image message but no file. It names the local message through
// clientMessageID, and the position may be left empty.
ChatMessage echoOf(std::string id, const std::string& local, std::optional<TranscriptCoordinate> position) {
  ChatMessage m = message(std::move(id), "a1", MessageRole::user);
  m.clientMessageID = local;
  m.parts = {MessagePart::text("look")};
  m.position = std::move(position);
  return m;
}

ChatMessage text(std::string id, std::string scope, std::int64_t value, std::string body = "hi") {
  ChatMessage m = positioned(std::move(id), std::move(scope), value);
  m.parts = {MessagePart::text(std::move(body))};
  return m;
}

TEST(SnapshotMessageMerge, NewMessagesJoinTheirRunsInOrder) {
  StoreState state;
  state.messages = {text("a", "s", 1), text("b", "s", 3), text("c", "s", 5)};
  LocalMessageIndex index;
  index.rebuild(state.messages);
  MergeOptions options;
  const auto result = runMerge({text("d", "s", 4), text("e", "s", 0), text("b", "s", 3)}, options, state, index);
  std::vector<std::string> ids;
  for (const auto& m : state.messages) ids.push_back(m.id);
  // By position: e at 0, a at 1, b at 3, d at 4, c at 5. The view's own order d, e, b does not
  // show.
  EXPECT_EQ(ids, (std::vector<std::string>{"e", "a", "b", "d", "c"}));
  EXPECT_EQ(result.upserted.size(), 2u);  // the identical copy of b is absorbed
  EXPECT_TRUE(state.seeds.contains("d"));
  // The three stored messages had no stamps in this state, so the two entries belong to d and e;
  // an absorbed copy is not stamped.
  EXPECT_EQ(state.stamps.size(), 2u);
  expectIndexInStep(index, state.messages);
}

TEST(SnapshotMessageMerge, OlderPagesGoInFrontOfTheirRunAsTheReferenceOrdersThem) {
  const std::vector<ChatMessage> held = {text("c", "s", 10), text("d", "s", 11), text("e", "s", 12)};
  const std::vector<ChatMessage> page = {text("b", "s", 6), text("a", "s", 5)};
  const auto with = [](std::vector<ChatMessage> front, const std::vector<ChatMessage>& rest) {
    front.insert(front.end(), rest.begin(), rest.end());
    return front;
  };
  // The held run starts at 10 and the page brings 6 and 5 in falling order. The rows change what
  // stands in front of the run, inside it or beside it, where a shortcut for older pages could
  // differ from a full sort.
  const struct {
    const char* label;
    std::vector<ChatMessage> stored;
    std::vector<ChatMessage> view;
  } cases[] = {
      {"one run", held, page},
      {"an equal value goes after", held, {text("x", "s", 10)}},
      {"a page reaching into the run", held, {text("a", "s", 5), text("m", "s", 11)}},
      {"another scope first", with({text("t", "t", 1)}, held), page},
      {"another scope between", {text("c", "s", 10), text("t", "t", 1), text("d", "s", 11)}, page},
      {"an unpositioned message first", with({message("u")}, held), page},
      {"another scope arriving too", held, with(page, {text("t", "t", 1)})},
      {"an older copy of a held message", held, with(page, {text("d", "s", 2)})},
  };
  for (const auto& c : cases) expectLikeReference(c.stored, c.view, MergeOptions{}, c.label);

  // Pages in a row, then single inserts and removals: the index stays in
  // step with the list whichever side of it moves.
  StoreState state;
  state.messages = {text("c", "s", 10), text("d", "s", 11), text("e", "s", 12)};
  LocalMessageIndex index;
  index.rebuild(state.messages);
  // The index is not rebuilt between the two merges, so the second depends on what the first left
  // in it.
  runMerge({text("b", "s", 6)}, MergeOptions{}, state, index);
  runMerge({text("a", "s", 5), text("a0", "s", 4)}, MergeOptions{}, state, index);
  expectIndexInStep(index, state.messages);
  // The values 1, 20 and 8 put one insert at the front, one at the end and one between b at 6 and
  // c at 10.
  index.insert(state.messages, text("early", "s", 1));
  index.insert(state.messages, text("late", "s", 20));
  index.insert(state.messages, text("middle", "s", 8));
  expectIndexInStep(index, state.messages);
  // Removes one message near the front and the last one in a single call, so offsets have to be
  // corrected behind the first gap.
  index.erase(state.messages, CanonicalIDSet{"a", "late"});
  expectIndexInStep(index, state.messages);
  std::vector<std::string> ids;
  for (const auto& m : state.messages) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"early", "a0", "b", "middle", "c", "d", "e"}));
}

TEST(SnapshotMessageMerge, RetiredScopesAndDisagreeingCopiesAreRefused) {
  MergeOptions options;
  options.retired = {{"a1", "old"}};
  ChatMessage v1 = text("m", "s", 1, "one");
  v1.version = at("v", 2);
  ChatMessage v2 = text("m", "s", 1, "two");
  v2.version = at("v", 1);  // not rising
  expectLikeReference({text("a", "s", 0)}, {text("x", "old", 3), v1, v2}, options, "retired and conflict");
  StoreState state;
  LocalMessageIndex index;
  runMerge({text("x", "old", 3), v1, v2}, options, state, index);
  EXPECT_TRUE(state.messages.empty());
  // The message in the retired scope leaves no issue. The two copies of m differ while their
  // version falls from 2 to 1, which gives one conflict for the id.
  EXPECT_EQ(state.issues, (std::vector<IssueCall>{{true, TranscriptSyncError::versionConflict, "m", "a1"}}));
}

TEST(SnapshotMessageMerge, EchoesReplaceTheirLocalMessage) {
  StoreState state;
  state.messages = {localImage("local1"), text("a", "s", 1)};
  state.seeds = {"local1"};
  LocalMessageIndex index;
  index.rebuild(state.messages);
  MergeOptions options;
  // The default source is history, which would normally grade what it stores as a seed; the
  // adopted local message still ends up ungraded.
  runMerge({echoOf("echo1", "local1", at("s", 2))}, options, state, index);
  // The local message takes the echo's position and so its place after "a".
  ASSERT_EQ(state.messages.size(), 2u);
  EXPECT_EQ(state.messages[1].id, "local1");
  EXPECT_EQ(state.messages[1].position, at("s", 2));
  EXPECT_FALSE(state.seeds.contains("local1"));
  EXPECT_EQ(state.issues, (std::vector<IssueCall>{{false, {}, "local1", {}}}));
  expectIndexInStep(index, state.messages);

  // Two local copies: identityConflict; while seeding no echo is looked for.
  StoreState twice;
  twice.messages = {localImage("l1"), localImage("l2")};
  // Both local messages carry the source id of the echo, while its client id names neither, so the
  // match is ambiguous on purpose.
  for (auto& m : twice.messages) m.sourceMessageID = "src";
  ChatMessage echo = echoOf("e", "none", std::nullopt);
  echo.sourceMessageID = "src";
  LocalMessageIndex twiceIndex;
  twiceIndex.rebuild(twice.messages);
  runMerge({echo}, options, twice, twiceIndex);
  EXPECT_EQ(twice.issues, (std::vector<IssueCall>{{true, TranscriptSyncError::identityConflict, "e", "a1"}}));
  options.seed = true;
  // With seeding on, the search for echoes is skipped, so the two local images no longer cause a
  // conflict for e.
  expectLikeReference(std::vector<ChatMessage>(twice.messages.begin(), twice.messages.end()), {echo}, options, "seeding");
}

TEST(SnapshotMessageMerge, APositionHeldByAnotherMessageIsRefused) {
  const std::vector<ChatMessage> stored = {text("a", "s", 1), legacyDenial("L1")};
  MergeOptions options;
  StoreState state;
  state.messages.assign(stored.begin(), stored.end());
  LocalMessageIndex index;
  index.rebuild(state.messages);
  // "b" at a's position is refused; the canonical denial at its legacy
  // message's position replaces that message.
  ChatMessage canonical = canonicalDenial(denialProof({"L1"}));
  // Takes the position that L1 holds. This passes because the proof names L1, whereas b at the
  // position of a has no such proof.
  canonical.position = at("s", 5);
  runMerge({text("b", "s", 1), canonical}, options, state, index);
  EXPECT_EQ(state.issues.front(), (IssueCall{true, TranscriptSyncError::orderUnavailable, "b", "a1"}));
  std::vector<std::string> ids;
  for (const auto& m : state.messages) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "C1"}));
  expectIndexInStep(index, state.messages);
  expectLikeReference(stored, {text("b", "s", 1), canonical}, options, "position");
}

TEST(SnapshotMessageMerge, AnIdentityMergeReplacesItsReplayedPieces) {
  const std::vector<ChatMessage> stored = {reasoningPiece(3), reasoningPiece(4), reasoningPiece(5), text("x", "s", 9)};
  const ChatMessage merged = mergedReasoning(3, 5, "piece piece piece");
  SnapshotRead read;
  MergeOptions options;
  options.read = &read;
  options.qualified = true;
  StoreState state;
  state.messages.assign(stored.begin(), stored.end());
  for (const auto& m : stored) state.stamps[m.id] = state.newStamp();
  // The read is given the current stamps, so each piece counts as unchanged since the read. The
  // options hold a pointer, which is why filling the read this late still works.
  read.messages = state.stamps;
  state.seeds = {"seg-4"};
  LocalMessageIndex index;
  index.rebuild(state.messages);
  runMerge({merged}, options, state, index);
  std::vector<std::string> ids;
  for (const auto& m : state.messages) ids.push_back(m.id);
  // The merged message has the id seg-3 and takes the place of that piece; seg-4 and seg-5 are
  // removed with their stamps and grades.
  EXPECT_EQ(ids, (std::vector<std::string>{"seg-3", "x"}));
  EXPECT_EQ(state.messages[0], merged);
  EXPECT_FALSE(state.stamps.contains("seg-4"));
  EXPECT_FALSE(state.seeds.contains("seg-4"));
  expectIndexInStep(index, state.messages);
  // The helper stamps the stored messages anew, in the same order and from the same first number,
  // so its stamps match those already in the read.
  expectLikeReference(stored, {merged}, options, "qualified");
  // Without a qualified read the replacement is not proven.
  options.qualified = false;
  StoreState stale;
  stale.messages.assign(stored.begin(), stored.end());
  LocalMessageIndex staleIndex;
  staleIndex.rebuild(stale.messages);
  runMerge({merged}, options, stale, staleIndex);
  // A refusal leaves the whole list as it was; the pieces are not removed before the proof is
  // accepted.
  EXPECT_EQ(stale.messages, MessageList(stored.begin(), stored.end()));
  EXPECT_EQ(stale.issues, (std::vector<IssueCall>{{true, TranscriptSyncError::staleRead, "seg-3", "a1"}}));
  // A new merged message without a qualified read: staleRead, unless seeding
  // and replacing nothing.
  StoreState fresh;
  LocalMessageIndex freshIndex;
  runMerge({merged}, options, fresh, freshIndex);
  EXPECT_TRUE(fresh.messages.empty());
  options.seed = true;
  runMerge({merged}, options, fresh, freshIndex);
  EXPECT_EQ(fresh.messages, MessageList{merged});
}

TEST(SnapshotMessageMerge, HistoryPagesReportWhatTheirMessagesWereFoldedInto) {
  ChatMessage running = toolAt("t-run", "c1", "shell", ToolCallState::running, at("s", 2), at("s", 2));
  MergeOptions options;
  options.source = MessageSource::historyPage;
  ChatMessage later = toolAt("t-later", "c1", "shell", ToolCallState::done, at("s", 3), at("s", 3));
  StoreState state;
  state.messages = {localImage("local1"), running};
  LocalMessageIndex index;
  index.rebuild(state.messages);
  // The tool copy updates t-run from running to done under its stored id, and the echo goes into
  // local1. Of the two, only the echo is reported.
  const auto result = runMerge({later, echoOf("echo1", "local1", std::nullopt)}, options, state, index);
  ASSERT_EQ(result.foldedInto.size(), 1u);  // the tool copy is not a covered denial
  EXPECT_EQ(result.foldedInto.at("echo1").id, "local1");
  EXPECT_EQ(state.messages[1].singleToolCall()->state, ToolCallState::done);
  EXPECT_EQ(state.messages[1].id, "t-run");
}

TEST(SnapshotMessageMerge, ReplacingSeedsDropsOnlyTheViewsAgents) {
  const std::vector<ChatMessage> stored = {text("keep", "s", 1), text("gone", "s", 2), message("other", "a2")};
  MergeOptions options;
  options.replacesSeeds = true;
  StoreState state;
  state.messages.assign(stored.begin(), stored.end());
  state.seeds = {"gone", "other", "keep"};
  LocalMessageIndex index;
  index.rebuild(state.messages);
  runMerge({text("keep", "s", 1)}, options, state, index);
  std::vector<std::string> ids;
  for (const auto& m : state.messages) ids.push_back(m.id);
  // All three are seeds. keep is in the view, other belongs to an agent the view does not mention,
  // and gone is the one that meets both conditions for removal.
  EXPECT_EQ(ids, (std::vector<std::string>{"keep", "other"}));
  EXPECT_TRUE(state.issues.empty());
  expectIndexInStep(index, state.messages);
}

// Random stores and views: the merge equals the plain one in every respect.
TEST(SnapshotMessageMerge, RandomViewsMergeLikeThePlainMerge) {
  // A fixed seed repeats the same inputs from run to run. Numbers are taken by remainder, as the
  // library's distributions may differ between implementations.
  std::mt19937 random(7);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // Makes one message of a random kind. The ranges for ids, positions, versions and call ids are
  // small on purpose, so that messages collide and reach the refusing paths.
  auto randomMessage = [&](int n) -> ChatMessage {
    const std::string id = "m" + std::to_string(n);
    const std::string scope = pick(4) == 0 ? "t" : "s";
    switch (pick(10)) {
      case 0: {
        ChatMessage m = localImage(id, pick(3) == 0 ? "a2" : "a1");
        if (pick(2)) m.sourceMessageID = "src";
        return m;
      }
      case 1: {
        // The client id can name any message from m0 up to this one, so some echoes find a local
        // image and others point at nothing useful.
        ChatMessage m =
            echoOf(id, "m" + std::to_string(pick(n + 1)), pick(2) ? std::optional(at(scope, pick(40))) : std::nullopt);
        if (pick(3) == 0) m.sourceMessageID = "src";
        return m;
      }
      case 2: {
        ChatMessage m = toolAt(id, "c" + std::to_string(pick(4)), "shell",
                               pick(2) ? ToolCallState::running : ToolCallState::done, at(scope, pick(40)),
                               at("v", pick(6)));
        if (pick(2)) m.parts.front().asToolCall()->title = "tool:shell";
        return m;
      }
      case 3:
        // Does not use n, so two calls can return the same id; the same holds for merged reasoning
        // and denials.
        return reasoningPiece(pick(12));
      case 4: {
        // The merged range covers one to three pieces from the numbers the single pieces use,
        // giving full, partial and empty overlaps.
        const int lower = pick(12);
        return mergedReasoning(lower, lower + pick(3));
      }
      case 5:
      case 6:
        // The proof names L0 and L1 but not L2, so a legacy denial may or may not be covered by
        // it.
        return pick(2) ? legacyDenial("L" + std::to_string(pick(3))) : canonicalDenial(denialProof({"L0", "L1"}));
      default: {
        ChatMessage m = text(id, scope, pick(40), pick(2) ? "hi" : "ho");
        if (pick(3) == 0) m.position.reset();
        if (pick(2)) m.version = at("v", pick(5));
        if (pick(5) == 0) m.agentID = "a2";
        return m;
      }
    }
  };
  Reached reached;
  // The later rounds repeat the stored list in its order, as a whole view
  // does, with some copies changed, left out or joined by new messages.
  for (int round = 0; round < 600; ++round) {
    std::vector<ChatMessage> stored;
    const int storedCount = pick(14);
    for (int i = 0; i < storedCount; ++i) stored.push_back(randomMessage(i));
    {
      // Ids are unique in a store.
      CanonicalIDSet seen;
      // Keeps the first message of each id.
      std::erase_if(stored, [&](const ChatMessage& m) { return !seen.insert(m.id).second; });
    }
    // About one round in five keeps the order in which messages were made, so the merge also
    // starts from lists that are not sorted.
    if (pick(5) != 0) stored = TranscriptOrdering::sorted(stored);
    std::vector<ChatMessage> view;
    const int viewCount = round < 400 ? pick(10) : 0;
    // Rounds 0 to 399 leave this loop empty and draw the view at random below. Rounds 400 to 599
    // walk the stored list instead and add nothing below.
    for (const ChatMessage& held : round < 400 ? std::vector<ChatMessage>{} : stored) {
      // Of eight outcomes, 0 leaves the message out, 1 puts a new message before a changed copy, 2
      // gives the changed copy alone, and 3 to 7 repeat it unchanged.
      switch (pick(8)) {
        case 0: break;
        case 1: view.push_back(randomMessage(pick(20))); [[fallthrough]];
        case 2: {
          ChatMessage copy = held;
          if (pick(2)) copy.version = at("v", pick(7));
          if (pick(3) == 0) copy.position = at("s", pick(40));
          if (pick(3) == 0) copy.state = MessageState::streaming;
          view.push_back(copy);
          break;
        }
        default: view.push_back(held);
      }
    }
    for (int i = 0; i < viewCount; ++i) {
      if (!stored.empty() && pick(3) == 0) {
        ChatMessage copy = stored[static_cast<std::size_t>(pick(static_cast<int>(stored.size())))];
        if (pick(2)) copy.version = at("v", pick(7));
        if (pick(4) == 0) copy.position = at("s", pick(40));
        if (pick(4) == 0) copy.state = MessageState::streaming;
        view.push_back(copy);
      } else {
        view.push_back(randomMessage(pick(20)));
      }
    }
    SnapshotRead read;
    MergeOptions options;
    options.qualified = pick(2) != 0;
    options.read = pick(4) != 0 ? &read : nullptr;
    options.seed = pick(5) == 0;
    options.replacesSeeds = pick(4) == 0;
    options.source = static_cast<MessageSource>(pick(3));
    if (pick(2)) options.coverage = {"a1"};
    if (pick(6) == 0) options.retired = {{"a1", "t"}};
    if (options.read) {
      // The read saw the first stamps of some of the stored messages.
      StoreState probe;
      for (const auto& m : stored) {
        // A stamp is drawn for every stored message, recorded or not, to stay in step with
        // expectLikeReference. If the second is left out of the read, the third must still have
        // number 3.
        const auto stampID = probe.newStamp();
        if (pick(2)) read.messages[m.id] = stampID;
      }
    }
    expectLikeReference(stored, view, options, "round " + std::to_string(round), &reached);
    // A fatal assertion inside the helper only leaves the helper, so the loop has to stop itself;
    // otherwise later rounds would bury the first failure.
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Without these floors a change to the generator could stop reaching a path and the test would
  // still pass. Whoever changes the random inputs has to keep the counts above them.
  EXPECT_GT(reached.upserts, 100);
  EXPECT_GT(reached.folded, 0);
  EXPECT_GT(reached.removals, 5);
  EXPECT_GT(reached.unsortedStarts, 5);
  for (const auto code : {TranscriptSyncError::identityConflict, TranscriptSyncError::orderUnavailable,
                          TranscriptSyncError::versionConflict, TranscriptSyncError::staleRead}) {
    EXPECT_GT(reached.issues[code], 5) << support::rawValue(code);
  }
}

}  // namespace snapshot_message_merge_test
}  // namespace varn::store
