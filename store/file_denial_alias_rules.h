#pragma once
// The conversation store's rules for denied file edits and replayed copies.
//
// A denied file edit (a failed "apply_patch" or "shell" call) may arrive
// twice: first as a legacy message with call id "permission-" plus the real
// call id, then as the canonical message under the real call id, with a
// proof listing the legacy messages it replaces. From the moment the
// canonical one is stored, those legacy messages are aliases: they are taken
// out of the store and any later copy is dropped, so the denied edit shows
// once.
//
// Also here: the metadata check every merged message passes, and the check
// of a replayed copy of a message that an identity merge folded into a
// canonical one. Every rule is a pure function of its arguments and never
// fails; a message list and its index are passed together and must be in step.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "domain/chat_message.h"
#include "store/domain_vocabulary.h"
#include "store/local_message_index.h"
#include "store/snapshot_read.h"
#include "store/sync_issue_book.h"

namespace varn::store::TolmRules {

// Ids, positions and versions are well formed; an identity merge validates the
// message as its canonical one; a file-denial proof on a single tool call
// validates the message.
bool metadataValid(const ChatMessage& message);

// A late legacy copy: a failed "apply_patch" or "shell" call under a
// "permission-" call id without a proof, which a stored canonical message's
// proof represents. The scanning form looks at every message; the indexed form
// only at the messages whose proof lists the id.
bool isRetiredFileDenialAlias(const ChatMessage& message, const MessageList& messages);
bool isRetiredFileDenialAlias(const ChatMessage& message, const MessageList& messages,
                              const LocalMessageIndex& index);

// Offsets of the stored legacy messages that the canonical message's valid
// proof represents, in the order of the proof's id set; empty without one.
std::vector<std::size_t> fileDenialAliases(const ChatMessage& canonical, const MessageList& messages,
                                           const LocalMessageIndex& index);

// Removes the aliases of a just stored canonical message from the list (the
// rest keep their order) and answers their ids; the store then forgets them
// (`forgetFileDenialAliases`). Publishes nothing.
std::vector<std::string> retireLiveFileDenialAliases(const ChatMessage& canonical, MessageList& messages,
                                                     LocalMessageIndex& index);

// Drops the stamps, seed-grade marks and sync issues kept under the ids.
void forgetFileDenialAliases(const std::vector<std::string>& ids, MutationStamps& messageMutations,
                             LocalMessageIndex& index, SyncIssueBook& issues);

// May a canonical denial overwrite the stored finished "apply_patch" copy of
// its call (`current`) that its proof's running observation names, while one
// of its legacy messages is still stored? The indexed form finds the legacy
// messages through the index.
bool coveredFileDenialCorrectsDone(const ChatMessage& candidate, const ChatMessage& current,
                                   const MessageList& messages);
bool coveredFileDenialCorrectsDone(const ChatMessage& candidate, const ChatMessage& current,
                                   const MessageList& messages, const LocalMessageIndex& index);

// Whether a history page's message is the same covered denial as a stored
// canonical message: by their proofs, or by the shape of a late failed
// "apply_patch" copy.
bool matchesCoveredFileDenial(const ChatMessage& message, const ChatMessage& canonical);

// The issue to raise for an incoming message whose id the identity merge
// `proof` of the stored `owner` covers as a replayed source; the caller drops
// the message in every case.
std::optional<TranscriptSyncError> aliasReplayIssue(const ChatMessage& message, const ChatMessage& owner,
                                                    const TranscriptIdentityMerge& proof);

}  // namespace varn::store::TolmRules
