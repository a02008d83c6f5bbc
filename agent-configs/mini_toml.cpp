#include "agent-configs/mini_toml.h"

#include "support/text.h"

namespace varn::agent_configs {
namespace {

// The length of the line break that starts at `pos`, or 0: LF, VT, FF, CR
// (a CR LF pair is one break), NEL (C2 85), LS (E2 80 A8), PS (E2 80 A9).
std::size_t lineBreakLength(std::string_view text, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte >= 0x0A && byte <= 0x0C) return 1;
  if (byte == 0x0D) return pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
  const std::string_view rest = text.substr(pos);
  if (rest.starts_with("\xC2\x85")) return 2;
  if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;
  return 0;
}

// The non-empty lines of `text`.
std::vector<std::string_view> tomlLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t length = lineBreakLength(text, pos);
    if (length == 0) {
      ++pos;
      continue;
    }
    if (pos > start) lines.push_back(text.substr(start, pos - start));
    pos += length;
    start = pos;
  }
  if (pos > start) lines.push_back(text.substr(start, pos - start));
  return lines;
}

}  // namespace

// Every character that steers these walks is ASCII, and no byte of a longer
// UTF-8 sequence is ASCII, so walking bytes sees the same structure as
// walking characters; the other bytes are copied as they are.

std::string_view MiniTOML::withoutComment(std::string_view line) {
  bool insideString = false;
  bool escaped = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (escaped) {
      escaped = false;
    } else if (c == '"') {
      insideString = !insideString;
    } else if (c == '\\' && insideString) {
      escaped = true;
    } else if (c == '#' && !insideString) {
      return line.substr(0, i);
    }
  }
  return line;
}

std::optional<std::vector<std::string>> MiniTOML::tablePath(std::string_view line) {
  if (!line.starts_with('[') || line.starts_with("[[")) return std::nullopt;
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  std::vector<std::string> names;
  for (const std::string_view segment : support::splitOn(line.substr(1, close - 1), '.')) {
    if (segment.empty()) continue;
    const std::string_view name = support::trimWhitespace(segment);
    if (name.empty()) return std::nullopt;
    names.emplace_back(name);
  }
  if (names.empty()) return std::nullopt;
  return names;
}

std::optional<std::string> MiniTOML::quotedString(std::string_view value) {
  if (!value.starts_with('"')) return std::nullopt;
  std::string content;
  for (std::size_t i = 1; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\') {
      if (i + 1 == value.size()) return std::nullopt;
      content += value[++i];
    } else if (c == '"') {
      if (!support::trimWhitespaceAndNewlines(value.substr(i + 1)).empty()) return std::nullopt;
      return content;
    } else {
      content += c;
    }
  }
  return std::nullopt;
}

MiniTOML::MiniTOML(std::string_view text) {
  std::vector<std::string> table;
  for (const std::string_view rawLine : tomlLines(text)) {
    const std::string_view line = support::trimWhitespaceAndNewlines(withoutComment(rawLine));
    if (line.empty()) continue;
    if (line.starts_with('[')) {
      if (auto path = tablePath(line)) table = std::move(*path);
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = support::trimWhitespace(line.substr(0, equals));
    if (key.empty()) continue;
    auto value = quotedString(support::trimWhitespace(line.substr(equals + 1)));
    if (!value) continue;
    assignments.push_back(Assignment{table, std::string(key), std::move(*value)});
  }
}

}  // namespace varn::agent_configs
