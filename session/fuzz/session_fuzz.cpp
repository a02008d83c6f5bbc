/*
 * Runs raw bytes through the store's cursor parser and JSON decoders and throws std::logic_error
 * when a value that was accepted does not survive being written and read again. Refused input is a
 * normal result and ends a check quietly. The cursor check parses, formats and parses once more,
 * while the column check uses its first byte to choose a decoder and hands the rest to a generic
 * round trip or to a message row.
 */
#include "session/fuzz/session_fuzz.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "domain/attention_fact.h"
#include "domain/attention_issue.h"
#include "domain/chat_turn.h"
#include "domain/conversation_annotation.h"
#include "domain/input_attachment.h"
#include "domain/permission_request.h"
#include "domain/project_identity.h"
#include "domain/queued_input.h"
#include "domain/thread_selection.h"
#include "session/attention_ledger.h"
#include "session/creation_records.h"
#include "session/navigation_state.h"
#include "session/session_records.h"
#include "session/store_json.h"
#include "session/stored_rows.h"
#include "session/transcript_cursor.h"
#include "support/json_fwd.h"
#include "support/visit.h"

namespace varn::session::fuzzing {

namespace {

// Views the bytes in place without copying, so the result is valid only while `data`'s bytes live.
// It may hold zero bytes or broken UTF-8.
std::string_view textOf(support::ByteView data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// Decodes the text as a T; what decodes must come back from its own encoding
// unchanged.
template <class T>
void roundTrip(std::string_view text) {
  T value;
  // Only the first decode is guarded. If the text produced by `encode` is refused, that
  // DecodeError leaves the function and counts as a broken property.
  try {
    value = store_json::decode<T>(text);
  } catch (const support::DecodeError&) {
    return;
  }
  const std::string encoded = store_json::encode(value);
  // Compares the two encodings, not the input, so spacing or key order that the encoder changes
  // does no harm. It also means T needs no equality operator.
  const std::string again = store_json::encode(store_json::decode<T>(encoded));
  if (again != encoded) throw std::logic_error("a decoded document does not survive its own encoding");
}

// The message row reader with the text in one JSON column.
void messageRow(std::string_view text, bool asProof) {
  MessageRow row;
  row.hostID = "h";
  row.id = "m";
  row.agentID = "a";
  row.role = "agent";
  row.state = "done";
  // One column carries the text at a time. When the proof is tested the parts are an empty array,
  // so a refusal comes from the proof and not from the parts.
  row.partsJSON = asProof ? "[]" : std::string(text);
  if (asProof) row.identityMergeJSON = std::string(text);
  try {
    const domain::ChatMessage message = row.toDomain();
    // The host id passed here must equal `row.hostID` above, since the rebuilt row gets its host
    // from this argument.
    const MessageRow stored = MessageRow::from(message, "h");
    if (stored.toDomain() != message) throw std::logic_error("a stored message does not read back the same");
  } catch (const support::DecodeError&) {
  }
}

}  // namespace

void checkCursor(support::ByteView data) {
  const std::string_view text = textOf(data);
  const auto cursor = parseTranscriptCursor(text);
  // Text that is no cursor has nothing to check.
  if (!cursor) return;
  const std::string formatted =
      std::visit(support::Overloaded{
                     [](const PositionCursor& p) { return formatPositionCursor(p.scope, p.value, p.rowID); },
                     [](const RowCursor& r) { return formatRowCursor(r.rowID); }},
                 *cursor);
  // The parsed cursors are compared, not the texts.
  if (parseTranscriptCursor(formatted) != cursor) throw std::logic_error("a formatted cursor reads differently");
  // The variant case chosen by the parser must agree with `isPositionForm` in both directions.
  if (std::holds_alternative<PositionCursor>(*cursor) != isPositionForm(text)) {
    throw std::logic_error("a cursor read as the other form");
  }
}

void checkJsonColumn(support::ByteView data) {
  // Without a first byte there is no selector, and `data[0]` below would read past the end. A
  // single byte is enough and tests the empty text.
  if (data.empty()) return;
  const std::string_view text = textOf(data).substr(1);
  // The remainder runs from 0 to 16, and `default` takes exactly 16. Byte 20 gives 3 and reads an
  // UnacceptedInput; byte 33 gives 16 and reads AttentionPreferences. Changing the divisor or
  // renumbering cases changes what existing corpus inputs exercise.
  switch (data[0] % 17) {
    case 0: return messageRow(text, false);
    case 1: return messageRow(text, true);
    case 2: return roundTrip<domain::QueuedInput>(text);
    case 3: return roundTrip<UnacceptedInput>(text);
    case 4: return roundTrip<AttentionReason>(text);
    case 5: return roundTrip<HomeNavigationState>(text);
    case 6: return roundTrip<ThreadReadingState>(text);
    case 7: return roundTrip<std::vector<domain::InputAttachment>>(text);
    case 8: return roundTrip<std::vector<domain::ConversationAnnotation>>(text);
    case 9: return roundTrip<domain::AttentionSourceReference>(text);
    case 10: return roundTrip<domain::NewThreadDraft>(text);
    case 11: return roundTrip<SubmittedCreation>(text);
    case 12: return roundTrip<std::vector<domain::PermissionAction>>(text);
    case 13: return roundTrip<domain::UsageSample>(text);
    case 14: return roundTrip<domain::ProjectAssociation>(text);
    case 15: return roundTrip<std::vector<domain::AttentionIssue>>(text);
    default: return roundTrip<AttentionPreferences>(text);
  }
}

}  // namespace varn::session::fuzzing
