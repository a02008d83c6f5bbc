#include "observability/log_record.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/path.h"
#include "support/utf8.h"

namespace varn::observability {
namespace {

// The ts member is always four-digit years: dates outside 0001-01-01 ...
// 9999-12-31T23:59:59.999Z are written as the nearest end of that range.
constexpr double kEarliestTs = -63113904000.0;
constexpr double kLatestTs = 252423993599.999;

constexpr char kHexDigits[] = "0123456789abcdef";

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

std::uint64_t loadWord(const char* at) {
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Whether any byte of `word` is below 0x20 (bytes of 0x80 and up never count).
bool hasControl(std::uint64_t word) { return ((word - kOnes * 0x20) & ~word & kHighBits) != 0; }
bool hasByte(std::uint64_t word, unsigned char byte) {
  const std::uint64_t x = word ^ (kOnes * byte);
  return ((x - kOnes) & ~x & kHighBits) != 0;
}

// Texts are mostly ASCII: check eight bytes at a time and hand the rest to the
// full decoder from the first byte that is not.
bool isValid(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    if ((loadWord(text.data() + i) & kHighBits) != 0) break;
  }
  return support::isValidUtf8(text.substr(i));
}

// `text` itself when it is valid UTF-8, else its sanitised copy kept in `storage`.
std::string_view validUtf8(std::string_view text, std::string& storage) {
  if (isValid(text)) return text;
  storage = support::sanitizeUtf8(text);
  return storage;
}

// Appends the JSON string literal of valid UTF-8 text: runs of bytes that need
// no escape are copied in one go, skipping eight at a time.
void appendEscaped(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t runStart = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + 8 <= text.size()) {
      const std::uint64_t word = loadWord(text.data() + i);
      if (!hasControl(word) && !hasByte(word, '"') && !hasByte(word, '\\')) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(text, runStart, i - runStart);
    runStart = ++i;
    switch (c) {
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      default:
        out.append("\\u00");
        out.push_back(kHexDigits[c >> 4]);
        out.push_back(kHexDigits[c & 15]);
    }
  }
  out.append(text, runStart, text.size() - runStart);
  out.push_back('"');
}

void appendSanitized(std::string& out, std::string_view text) {
  std::string storage;
  appendEscaped(out, validUtf8(text, storage));
}

// Home redaction, then the cap: a text longer than `maxBytes` keeps the
// longest prefix of whole scalars that fits, followed by the truncation suffix.
void appendRedacted(std::string& out, std::string_view text, std::string_view home,
                    std::size_t maxBytes = std::string_view::npos) {
  std::string storage;
  std::string_view valid = validUtf8(text, storage);
  std::string redacted;
  if (!home.empty() && valid.find(home) != std::string_view::npos) {
    redacted = LogRecord::redactHomePaths(valid, home);
    valid = redacted;
  }
  if (valid.size() <= maxBytes) {
    appendEscaped(out, valid);
    return;
  }
  std::string cut(support::truncateUtf8(valid, maxBytes));
  cut.append(LogRecord::truncationSuffix);
  appendEscaped(out, cut);
}

void appendDigits(std::string& out, int value, int width) {
  char digits[8];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

// "2026-09-10T05:19:09.223Z" with its quotes; the millisecond is floored.
void appendTs(std::string& out, support::Date ts) {
  double seconds = ts.secondsSince2001;
  if (std::isnan(seconds)) seconds = 0;
  const support::UtcFields f = support::utcFields(support::Date{std::clamp(seconds, kEarliestTs, kLatestTs)});
  out.push_back('"');
  appendDigits(out, f.year, 4);
  out.push_back('-');
  appendDigits(out, f.month, 2);
  out.push_back('-');
  appendDigits(out, f.day, 2);
  out.push_back('T');
  appendDigits(out, f.hour, 2);
  out.push_back(':');
  appendDigits(out, f.minute, 2);
  out.push_back(':');
  appendDigits(out, f.second, 2);
  out.push_back('.');
  appendDigits(out, f.millisecond, 3);
  out.append("Z\"");
}

// The home path that redaction looks for, or "" when it is too short to redact.
std::string redactableHome(std::string_view home, std::string& storage) {
  const std::string_view valid = validUtf8(home, storage);
  if (support::scalarCount(valid) < 2) return {};
  return std::string(valid);
}

}  // namespace

std::string LogRecord::jsonLine() const { return jsonLine(support::homeDirectory()); }

std::string LogRecord::jsonLine(std::string_view homeDirectory) const {
  std::string homeStorage;
  const std::string home = redactableHome(homeDirectory, homeStorage);

  std::string out;
  out.reserve(96 + category.size() + std::min(message.size(), maxMessageBytes) + fields.size() * 32);
  out.append("{\"ts\":");
  appendTs(out, ts);
  out.append(",\"level\":\"");
  out.append(support::rawValue(level));
  out.append("\",\"category\":");
  appendRedacted(out, category, home);
  out.append(",\"message\":");
  appendRedacted(out, message, home, maxMessageBytes);
  if (corr) {
    out.append(",\"corr\":");
    appendRedacted(out, *corr, home);
  }
  if (event) {
    out.append(",\"event\":");
    appendRedacted(out, *event, home);
  }
  if (durationMs) {
    out.append(",\"durationMs\":");
    out.append(std::to_string(*durationMs));
  }
  if (!fields.empty()) {
    // The fields keep their keys in canonical order already.
    out.append(",\"fields\":{");
    bool first = true;
    for (const auto& [key, value] : fields) {
      if (!first) out.push_back(',');
      first = false;
      appendRedacted(out, key, home);
      out.push_back(':');
      if (const auto* shown = std::get_if<PublicValue>(&value)) {
        appendRedacted(out, shown->text, home, maxFieldValueBytes);
      } else {
        appendEscaped(out, redactedText);
      }
    }
    out.push_back('}');
  }
  out.push_back('}');
  return out;
}

std::string LogRecord::redactHomePaths(std::string_view text) {
  return redactHomePaths(text, support::homeDirectory());
}

std::string LogRecord::redactHomePaths(std::string_view text, std::string_view homeDirectory) {
  if (support::scalarCount(homeDirectory) < 2) return std::string(text);
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t found = text.find(homeDirectory, pos);
    if (found == std::string_view::npos) break;
    out.append(text, pos, found - pos);
    out.push_back('~');
    pos = found + homeDirectory.size();
  }
  out.append(text, pos, text.size() - pos);
  return out;
}

std::string LogRecord::truncated(std::string_view text) {
  if (text.size() <= maxFieldValueBytes) return std::string(text);
  std::string out(support::truncateUtf8(text, maxFieldValueBytes));
  out.append(truncationSuffix);
  return out;
}

std::string LogRecord::jsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  appendSanitized(out, text);
  return out;
}

}  // namespace varn::observability
