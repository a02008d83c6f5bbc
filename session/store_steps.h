#pragma once
// Steps of the thread store that several of its operations share; each runs
// inside a read or write transaction the caller holds (private to session/'s
// .cpp files).

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/attention_fact.h"
#include "domain/conversation_key.h"
#include "domain/message_part.h"
#include "domain/queued_input.h"
#include "domain/tolm_change.h"
#include "session/attention_ledger.h"
#include "session/home_identifiers.h"
#include "session/session_records.h"
#include "session/stored_rows.h"

namespace varn::sqlite {
class Database;
}

namespace varn::session {

struct StoreCore;
class UndecodableRows;

namespace steps {

// `count` bound placeholders, "?, ?, ...", for a list of ids in "IN (...)".
std::string placeholders(std::size_t count);

// Applies one change of a host (write transaction).
void apply(sqlite::Database& db, StoreCore& core, const domain::TolmChange& change, std::string_view hostID);

// Applies a host's directory news (write transaction).
void applyDirectory(sqlite::Database& db, const domain::DirectoryChange& change, std::string_view hostID);

// The home-list group of every stored conversation.
std::unordered_map<domain::ConversationKey, HomeGroupID> directoryGroups(sqlite::Database& db);

// The home list's lines for the filter, pinned first, then the latest
// activity first.
std::vector<ConversationOverview> overviews(sqlite::Database& db, const SessionFilter& filter);
// The preview of a message's parts, from the last part that yields one.
std::optional<std::string> preview(const std::vector<domain::MessagePart>& parts);

// The ledger's reason of the question the reference names, when it is still
// open in its conversation at exactly this reference.
std::optional<AttentionReason> currentQuestion(sqlite::Database& db, const domain::AttentionSourceReference& source);

// The outbox keys held by open new-thread drafts and submitted creations.
std::set<std::string> threadCreationRetainedOutboxKeys(sqlite::Database& db);

// A composer draft and its stored row, both ways. Reading fails on damaged
// annotations or answer target; damaged attachments read as none.
DraftRow draftRow(const ComposerDraft& draft);
ComposerDraft draftFromRow(const DraftRow& row);

// The queued inputs of one thread, or of every thread, that decode, with
// their sort keys, in queue order. A row whose payload does not decode is
// left out, logged and counted, and stays as it is.
struct QueuedRow {
  domain::QueuedInput input;
  double sortKey = 0;
};
std::vector<QueuedRow> decodableQueuedRows(sqlite::Database& db, const std::optional<domain::ConversationKey>& key,
                                           UndecodableRows& undecodable);

// The stored queued input of a thread, decoded.
std::optional<domain::QueuedInput> storedQueuedInput(sqlite::Database& db, const domain::ConversationKey& key,
                                                     std::string_view id);

// Two answer targets match when both are absent or both present and equal;
// two annotation lists match when equal in order, absent counting as empty.
bool answerTargetsMatch(const std::optional<domain::AttentionSourceReference>& a,
                        const std::optional<domain::AttentionSourceReference>& b);
bool annotationsMatch(const std::optional<std::vector<domain::ConversationAnnotation>>& a,
                      const std::optional<std::vector<domain::ConversationAnnotation>>& b);

}  // namespace steps

}  // namespace varn::session
