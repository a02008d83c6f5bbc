#pragma once
// The two rewrites every incoming message passes before the thread store
// keeps it, inside the store's write transaction:
//
// - identity: a message that a stored canonical message already stands for
//   (a provider's replayed copy, a numbered piece of a live stream) is not
//   stored; a canonical message with a merge proof absorbs (deletes) the
//   stored copies its proof names, after every copy has been checked.
// - file-denial aliases: a legacy "permission-" denial that a stored
//   canonical tool message already represents is not stored; a canonical
//   message's proof deletes the legacy rows it represents.
//
// Both answer the message to store (possibly rewritten) or no value (do not
// store it), drop the thread's layout-cache entry whenever they delete rows,
// and pass database and decoding errors on. The identity rewrite raises
// `TranscriptSyncError::identityConflict` when stored proofs disagree and
// `staleRead` when a canonical message is older than a copy it would absorb.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "domain/chat_message.h"
#include "domain/conversation_key.h"
#include "session/stored_rows.h"

namespace varn::sqlite {
class Database;
}

namespace varn::session {

class TranscriptLayoutCache;

namespace TranscriptIdentityPersistence {

std::optional<domain::ChatMessage> prepare(const domain::ChatMessage& message, sqlite::Database& db,
                                           std::string_view hostID, TranscriptLayoutCache& layouts);

// The merge proofs stored in the thread: all of them, or with a position only
// those whose range holds it and the provider-replay ones. A proof row that
// does not validate its own message is an identity conflict.
std::vector<domain::TranscriptIdentityMerge> knownProofs(sqlite::Database& db, const domain::ConversationKey& key,
                                                         const std::optional<domain::TranscriptCoordinate>& position);

// The stored rows of the thread that are provider copies of the given records
// (a provider record id, or "tool:" and the call id of a finished
// "apply_patch" call). The record set must not be empty.
std::vector<MessageRow> paseoCopies(sqlite::Database& db, const domain::ConversationKey& key,
                                    const std::set<std::string>& records);

// "p:" <UTF-8 bytes of the agent id> ":" <agent id> ":".
std::string providerPrefix(std::string_view agentID);

}  // namespace TranscriptIdentityPersistence

namespace FileDenialAliasPersistence {

std::optional<domain::ChatMessage> prepare(const domain::ChatMessage& message, sqlite::Database& db,
                                           std::string_view hostID, TranscriptLayoutCache& layouts);

// The id of the one stored canonical message whose proof lists `messageID`
// as a legacy id; no value while that id is still stored, or when none or
// several canonical messages list it.
std::optional<std::string> resolve(std::string_view messageID, sqlite::Database& db,
                                   const domain::ConversationKey& key);

}  // namespace FileDenialAliasPersistence

}  // namespace varn::session
