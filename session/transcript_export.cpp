/*
 * Turns a TranscriptExport into bytes, either Markdown text or JSON Lines. The Markdown side walks
 * the messages and their parts and sends part text through normalize; the JSON side builds one
 * record at a time and hands it to appendLine. The export is only read, and no state is kept
 * between calls.
 */
#include "session/transcript_export.h"

#include "support/json_codec.h"
#include "support/text.h"

namespace varn::session {

TranscriptExport::TranscriptExport() = default;
TranscriptExport::TranscriptExport(domain::ConversationKey key, std::string title, support::Date generatedAt,
                                   std::vector<domain::ChatMessage> messages, std::vector<domain::ChatTurn> turns)
    : key(std::move(key)),
      title(std::move(title)),
      generatedAt(generatedAt),
      messages(std::move(messages)),
      turns(std::move(turns)) {}
TranscriptExport::TranscriptExport(const TranscriptExport&) = default;
TranscriptExport::TranscriptExport(TranscriptExport&&) noexcept = default;
TranscriptExport& TranscriptExport::operator=(const TranscriptExport&) = default;
TranscriptExport& TranscriptExport::operator=(TranscriptExport&&) noexcept = default;
TranscriptExport::~TranscriptExport() = default;

bool operator==(const TranscriptExport& a, const TranscriptExport& b) {
  return a.key == b.key && a.title == b.title && a.generatedAt == b.generatedAt && a.messages == b.messages &&
         a.turns == b.turns;
}

std::string TranscriptExport::markdown() const { return TranscriptExportEncoder::markdown(*this); }

support::Bytes encoded(const TranscriptExport& transcript, TranscriptExportFormat format) {
  return TranscriptExportEncoder::encode(transcript, format);
}

namespace TranscriptExportEncoder {

namespace {

constexpr std::string_view kBlankLine = "\n\n";
constexpr std::string_view kToolCallMark = "\xE2\x9A\x99\xEF\xB8\x8E ";  // U+2699 U+FE0E and a space
constexpr std::string_view kFileMark = "\xF0\x9F\x93\x8E ";             // U+1F4CE and a space
constexpr std::string_view kFileEditMark = "\xE2\x9C\x8F\xEF\xB8\x8E ";  // U+270F U+FE0E and a space
constexpr std::string_view kUserLabel = "\xE4\xBD\xA0";                  // U+4F60

// Writes one part as a block that brings its own trailing blank line, so blocks can simply be
// appended one after another. The part's kind is found by asking each accessor in turn; a part
// that matches none of them adds nothing.
void appendPart(std::string& out, const domain::MessagePart& part) {
  if (const auto* text = part.asText()) {
    if (text->thinking) out += "> ";
    out += normalize(text->content);
    out += kBlankLine;
  } else if (const auto* call = part.asToolCall()) {
    out += '`';
    out += kToolCallMark;
    out += normalize(call->name);
    out += ' ';
    out += normalize(call->title);
    out += '`';
    out += kBlankLine;
  } else if (const auto* file = part.asFile()) {
    out += '`';
    out += kFileMark;
    out += normalize(file->name);
    out += '`';
    out += kBlankLine;
  } else if (const auto* edit = part.asFileEdit()) {
    out += '`';
    out += kFileEditMark;
    out += normalize(edit->path);
    out += '`';
    out += kBlankLine;
  } else if (const auto* status = part.asStatus()) {
    const std::string normalized = normalize(*status);
    // Tested after normalization and before the opening backtick is written, so an empty status
    // leaves no bare pair of backticks and no extra blank line.
    if (normalized.empty()) return;
    out += '`';
    out += normalized;
    out += '`';
    out += kBlankLine;
  } else if (const auto* subagent = part.asSubagent()) {
    out += "`subagent ";
    out += normalize(subagent->displayName);
    out += '`';
    out += kBlankLine;
  }
}

// Relies on compact writing to keep a record on one line: line breaks inside strings come out as
// JSON escapes, so the LF added here is the only one and marks the end of the record.
void appendLine(support::Bytes& out, const support::Json& record) {
  const std::string line = support::writeJson(record, support::JsonWriteStyle{.pretty = false, .escapeSlashes = true});
  out.insert(out.end(), line.begin(), line.end());
  out.push_back('\n');
}

}  // namespace

// Line breaks are unified byte by byte, which cannot damage UTF-8, since the CR byte never occurs
// inside a multi-byte sequence. "a\r\nb\rc" becomes "a\nb\nc".
std::string normalize(std::string_view text) {
  std::string unified;
  unified.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      unified += '\n';
      // Skips the LF of a CR LF pair; otherwise the pair would give two line breaks.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      unified += text[i];
    }
  }
  return support::toNfc(unified);
}

std::string markdown(const TranscriptExport& transcript) {
  std::string out = "# ";
  out += transcript.title;
  out += kBlankLine;
  for (const auto& message : transcript.messages) {
    out += "**";
    out += message.role == domain::MessageRole::agent ? std::string_view("Agent") : kUserLabel;
    out += "**";
    out += kBlankLine;
    for (const auto& part : message.parts) appendPart(out, part);
  }
  return out;
}

support::Bytes encode(const TranscriptExport& transcript, TranscriptExportFormat format) {
  if (format == TranscriptExportFormat::markdown) return support::toBytes(markdown(transcript));
  // Passed to each encodeJson call below, so that the meta date and the dates inside messages and
  // turns use one form.
  const support::JsonOptions options{support::DateForm::secondsSince2001};
  support::Bytes out;
  {
    support::Json meta = support::Json::object();
    meta["type"] = "meta";
    meta["schema"] = std::string(kSchema);
    meta["host_id"] = transcript.key.hostID;
    meta["agent_id"] = transcript.key.agentID;
    meta["title"] = transcript.title;
    meta["generated_at"] = support::encodeJson(transcript.generatedAt, options);
    appendLine(out, meta);
  }
  for (const auto& message : transcript.messages) {
    support::Json record = support::Json::object();
    record["type"] = "message";
    record["message"] = support::encodeJson(message, options);
    appendLine(out, record);
  }
  for (const auto& turn : transcript.turns) {
    support::Json record = support::Json::object();
    record["type"] = "turn";
    record["turn"] = support::encodeJson(turn, options);
    appendLine(out, record);
  }
  // Written last, with the counts of the lines before it, so a reader can tell a complete export
  // from one cut short: two messages and one turn give five lines in all, counting meta and end.
  support::Json end = support::Json::object();
  end["type"] = "end";
  end["message_count"] = static_cast<std::int64_t>(transcript.messages.size());
  end["turn_count"] = static_cast<std::int64_t>(transcript.turns.size());
  appendLine(out, end);
  return out;
}

}  // namespace TranscriptExportEncoder

}  // namespace varn::session
