#include "domain/skill_manifest.h"

#include "support/error.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::domain {

namespace {

constexpr std::string_view kDelimiter = "---";

// Lines split at each line feed that does not follow a carriage return (the
// pair is one character and does not split). n splits give n + 1 lines.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  lines.push_back(text.substr(start));
  return lines;
}

// Trimmed of horizontal white space (blanks, tabs, other space separators).
std::string_view trimmed(std::string_view text) { return support::trimWhitespace(text); }

bool startsWithWhitespace(std::string_view line) {
  const auto first = support::decodeUtf8Scalar(line, 0);
  return first && support::isWhitespaceOrNewline(first->scalar);
}

}  // namespace

SkillManifest SkillManifest::parse(std::string_view text) {
  const auto lines = splitLines(text);
  if (trimmed(lines.front()) != kDelimiter) support::raise(SkillParseError::missingFrontmatter);

  std::size_t end = lines.size();
  while (end > 1 && lines[end - 1].empty()) --end;

  TextMap<std::string> keys;
  std::optional<std::string> currentKey;
  bool closed = false;
  for (std::size_t i = 1; i < end && !closed; ++i) {
    const std::string_view line = lines[i];
    if (trimmed(line) == kDelimiter) {
      closed = true;
      break;
    }
    if (line.empty()) support::raise(SkillParseError::malformedFrontmatter, "empty line in frontmatter");
    if (startsWithWhitespace(line) && currentKey && *currentKey != "name" && *currentKey != "description") {
      continue;  // continuation of a key that is not read
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) support::raise(SkillParseError::malformedFrontmatter, std::string(line));
    const std::string key(trimmed(line.substr(0, colon)));
    if (key.empty()) support::raise(SkillParseError::malformedFrontmatter, std::string(line));
    keys.insert_or_assign(key, std::string(trimmed(line.substr(colon + 1))));
    currentKey = key;
  }
  if (!closed) {
    support::raise(SkillParseError::malformedFrontmatter, "unterminated frontmatter (missing closing ---)");
  }
  const auto name = keys.find(std::string_view("name"));
  if (name == keys.end() || name->second.empty()) support::raise(SkillParseError::missingName);
  const auto description = keys.find(std::string_view("description"));
  if (description == keys.end() || description->second.empty()) support::raise(SkillParseError::missingDescription);
  return SkillManifest{name->second, description->second, std::string(text)};
}

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(SkillManifest)
VARN_DOMAIN_DEFINE_EQUALS(HostSkillEntry)
VARN_DOMAIN_DEFINE_EQUALS(SkillDraft)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::SkillManifest)
VARN_DOMAIN_DEFINE_HASH(varn::domain::HostSkillEntry)
VARN_DOMAIN_DEFINE_HASH(varn::domain::SkillDraft)
