#include "surfaces/skill_install_parser.h"

#include "domain/skill_manifest.h"
#include "support/error.h"
#include "support/text.h"

namespace varn::surfaces::skill_install {

namespace {

constexpr std::string_view kFence = "```";
constexpr std::size_t kTitleCharacters = 40;

std::string_view firstLine(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);  // a CRLF text's first line ends before its CR
  return line;
}

std::string titleOf(std::string_view text) { return std::string(support::graphemePrefix(firstLine(text), kTitleCharacters)); }

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::string> fencedLanguage(std::string_view text) {
  if (!text.starts_with(kFence)) return std::nullopt;
  std::string_view rest = text.substr(kFence.size());
  rest = rest.substr(0, rest.find('\n'));
  const std::string_view language = trimBlanks(rest);
  if (language.empty()) return std::nullopt;
  return std::string(language);
}

std::optional<domain::SkillManifest> tryManifest(std::string_view text) {
  return support::tryDecode([&] { return domain::SkillManifest::parse(text); });
}

Parsed toParsed(std::string_view body, std::optional<std::string> language) {
  if (body.starts_with("---")) {
    if (auto manifest = tryManifest(body)) {
      return Parsed{SkillMarkdown{std::string(body)}, manifest->name, true};
    }
  }
  std::string title = titleOf(body);
  return Parsed{Fenced{std::string(body), std::move(language)}, std::move(title), false};
}

}  // namespace

Parsed parse(std::string_view text) {
  const std::string_view trimmed = support::trimWhitespaceAndNewlines(text);
  if (trimmed.empty()) support::raise(SkillInstallError::empty);
  if (trimmed.starts_with(kFence)) {
    std::optional<std::string> language = fencedLanguage(trimmed);
    const std::size_t lineFeed = trimmed.find('\n');
    if (lineFeed == std::string_view::npos) return toParsed(trimmed, std::move(language));
    const std::string_view rest = trimmed.substr(lineFeed + 1);
    std::string_view body = rest;
    if (const std::size_t closing = rest.find("\n```"); closing != std::string_view::npos) {
      body = rest.substr(0, closing);
    } else if (const std::size_t marker = rest.find(kFence); marker != std::string_view::npos) {
      body = rest.substr(0, marker);
    }
    return toParsed(body, std::move(language));
  }
  if (trimmed.starts_with("---")) {
    try {
      const domain::SkillManifest manifest = domain::SkillManifest::parse(trimmed);
      return Parsed{SkillMarkdown{std::string(trimmed)}, manifest.name, true};
    } catch (const support::Error& error) {
      if (!error.as<domain::SkillParseError>()) throw;
      support::raise(SkillInstallError::malformedSkill, error.what());
    }
  }
  std::string title = titleOf(trimmed);
  return Parsed{PromptText{std::string(trimmed), title}, title, false};
}

}  // namespace varn::surfaces::skill_install
