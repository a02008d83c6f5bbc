#pragma once
// A whole thread as an export: a versioned JSON Lines record
// ("varn.session-export/v1") or a Markdown reading copy.
//
// JSON Lines: one compact JSON object per line (keys sorted, "/" written
// "\/"), each ending in LF: a meta line {"agent_id", "generated_at",
// "host_id", "schema", "title", "type":"meta"}, one {"message", "type"} line
// per message, one {"turn", "type"} line per turn, and an end line
// {"message_count", "turn_count", "type":"end"}. Times are seconds since
// 2001-01-01.
//
// Markdown: "# " and the title, then per message a bold role header ("Agent",
// or "你" for the user) and one block per part; every block is followed by a
// blank line. Text is written with CR LF and CR turned into LF and in NFC;
// nothing is escaped. Turns and times are not shown.
//
// The encoder is pure: no clock, no store, no file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/chat_message.h"
#include "domain/chat_turn.h"
#include "domain/conversation_key.h"
#include "support/bytes.h"
#include "support/date.h"
#include "support/enum_names.h"

namespace varn::session {

struct TranscriptExport {
  domain::ConversationKey key;
  std::string title;
  support::Date generatedAt;
  std::vector<domain::ChatMessage> messages;  // transcript order, oldest first
  std::vector<domain::ChatTurn> turns;        // by start time, then id

  // The Markdown text (`TranscriptExportEncoder::markdown`).
  std::string markdown() const;

  TranscriptExport();
  TranscriptExport(domain::ConversationKey key, std::string title, support::Date generatedAt,
                   std::vector<domain::ChatMessage> messages, std::vector<domain::ChatTurn> turns);
  TranscriptExport(const TranscriptExport&);
  TranscriptExport(TranscriptExport&&) noexcept;
  TranscriptExport& operator=(const TranscriptExport&);
  TranscriptExport& operator=(TranscriptExport&&) noexcept;
  ~TranscriptExport();
  friend bool operator==(const TranscriptExport& a, const TranscriptExport& b);
};

VARN_ENUM(TranscriptExportFormat, markdown, jsonl)

// `TranscriptExportEncoder::encode` of the export.
support::Bytes encoded(const TranscriptExport& transcript, TranscriptExportFormat format);

// Why the thread store's copy of its database was refused.
//   outputExists: an entry of that name exists (never overwritten or followed)
//   unsafeOutput: the destination's folder or the new file could not be
//                 opened, created, examined, given its mode or flushed
//   outputIdentityChanged: the folder or the new file was replaced meanwhile
VARN_ENUM(TranscriptExportError, outputExists, unsafeOutput, outputIdentityChanged)

namespace TranscriptExportEncoder {

inline constexpr std::string_view kSchema = "varn.session-export/v1";

std::string markdown(const TranscriptExport& transcript);
// Markdown as UTF-8 bytes, or JSON Lines; JSON Lines fails only with the JSON
// writer's error (a number JSON cannot hold).
support::Bytes encode(const TranscriptExport& transcript, TranscriptExportFormat format);
// CR LF and lone CR become LF, then NFC.
std::string normalize(std::string_view text);

}  // namespace TranscriptExportEncoder

}  // namespace varn::session
