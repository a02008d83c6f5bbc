#pragma once
// The message half of the conversation store's snapshot merge: folds the
// messages of a host view into the stored transcript, one message id at a
// time. Each view copy is stored, merged into another stored message (by
// echo adoption, tool folding or a covered file denial), or refused with a
// sync issue.
//
// The merge works on the stored list in place and keeps the store's
// `LocalMessageIndex` in step with it, so its cost follows the messages it
// touches: the stored messages are not copied, new ones are placed into the
// transcript order by merging them into the runs they join instead of
// sorting the whole list, and the lookups go through the index (a view that
// repeats the transcript is matched in list order, its copies read where
// they stand and compared without being copied). The result is the list
// that a merge into a copy followed by TranscriptOrdering::sorted gives. Nothing here fails: refusals are handed to `remember`. Runs on the
// store's strand inside one merge; the callbacks must not touch the list.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/chat_message.h"
#include "domain/value_semantics.h"
#include "store/domain_vocabulary.h"
#include "store/local_message_index.h"
#include "store/snapshot_read.h"
#include "support/uuid.h"

namespace varn::store {

// What the merge reads of the view and of the snapshot merge around it.
struct SnapshotMessageMergeInput {
  const std::vector<ChatMessage>& messages;  // the view's messages
  const SnapshotRead* read = nullptr;        // the read the view came with, if any
  bool qualifiedRead = false;                // the read was of this generation and still open
  bool seed = false;
  bool replacesSeeds = false;  // drop seed-grade messages of the view's agents that the view no longer holds
  MessageSource messageSource = MessageSource::history;
  const TextSet& messageCoverage;  // agents whose whole message list the view holds
  // Whether the transcript scope was retired for the agent by a history
  // replacement; messages in such a scope are dropped. May be empty.
  std::function<bool(const std::string& agentID, const std::string& scope)> isRetiredScope;
};

// The store state the merge changes.
struct SnapshotMessageMergeStore {
  MessageList& messages;  // the stored messages, merged in place
  LocalMessageIndex& index;            // in step with `messages` before and after
  MutationStamps& messageMutations;  // the seed grades are the index's
  std::function<support::Uuid()> newStamp;
  // Remembers a sync issue (code, key, agent), as the store's `remember`.
  std::function<void(TranscriptSyncError, const std::string&, const std::optional<std::string>&)> remember;
  // Drops the sync issue kept under a key.
  std::function<void(const std::string&)> forgetIssue;
};

struct SnapshotMessageMergeResult {
  SnapshotMessageMergeResult() = default;
  SnapshotMessageMergeResult(const SnapshotMessageMergeResult&) = default;
  SnapshotMessageMergeResult& operator=(const SnapshotMessageMergeResult&) = default;
  SnapshotMessageMergeResult(SnapshotMessageMergeResult&&) noexcept = default;
  SnapshotMessageMergeResult& operator=(SnapshotMessageMergeResult&&) noexcept = default;
  // Frees the messages still held as `releaseMessages` does: the copies of a
  // long view lie outside the caches by the time the result goes.
  ~SnapshotMessageMergeResult();

  std::vector<ChatMessage> upserted;  // stored or changed, in order of decision
  TextSet coveredAgents;              // agents whose issues the snapshot merge clears
  // For `historyPage` views: the stored message that stands for a view
  // message that was folded into another stored message.
  CanonicalIDMap<ChatMessage> foldedInto;
};

SnapshotMessageMergeResult mergeSnapshotMessages(const SnapshotMessageMergeInput& input,
                                                 SnapshotMessageMergeStore& store);

// Frees a merged view's messages, newest first, asking for the memory of
// those still to go a few messages ahead: once merged, a long view lies far
// outside the caches, and freeing it message by message would wait for
// memory three times per message.
void releaseMessages(std::vector<ChatMessage>& messages);

}  // namespace varn::store
