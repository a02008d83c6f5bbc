/*
 * Builds step groups from an agent's messages and converts groups to and from JSON through their
 * field table. `synthesize` walks the messages in order, asks `extractTitle` for a title at each
 * thinking part and keeps at most one group open. The set of bold keys already used lives for one
 * call and decides whether a bold span is new. Groups enter the result when they close; one still
 * open at the end is appended without an end date.
 */
#include "domain/step_group.h"

#include <algorithm>

#include "support/json_codec.h"
#include "support/regex.h"
#include "support/text.h"

namespace varn::domain {

support::Json varnToJson(const StepGroup& value, const support::JsonOptions& options) {
  return support::encodeFields(value, options);
}

void varnFromJson(const support::Json& json, StepGroup& value, const support::JsonOptions& options) {
  support::decodeFields(json, value, options);
}

namespace StepGroupSynthesis {
namespace {

const std::optional<support::Regex>& boldPattern() {
  // Compiled on the first call and then shared. The lazy match stops at the nearest closing pair,
  // so "**a** b **c**" gives "a" and "c", and a span may run over a line break.
  static const std::optional<support::Regex> pattern =
      support::Regex::compile(R"(\*\*(.+?)\*\*)", {.dotMatchesLineSeparators = true});
  return pattern;
}

std::vector<std::string> boldMatches(std::string_view text) {
  std::vector<std::string> spans;
  const auto& pattern = boldPattern();
  if (!pattern) return spans;
  for (const auto& match : pattern->allMatches(text)) {
    if (!match.range(1)) continue;
    spans.emplace_back(match.group(1));
  }
  return spans;
}

std::string cutTitle(std::string_view title) {
  // Counts graphemes, so a cut never splits a visible character. A title of 81 becomes its first
  // 80 plus the ellipsis.
  if (support::graphemeCount(title) <= kMaxTitleCharacters) return std::string(title);
  std::string cut(support::graphemePrefix(title, kMaxTitleCharacters));
  cut += "\xE2\x80\xA6";  // …
  return cut;
}

// The words of a text split at white space and newlines, empty pieces dropped.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < text.size()) {
    const auto scalar = support::decodeUtf8Scalar(text, pos);
    // A byte that does not decode advances by one and counts as part of a word, so the loop still
    // moves on.
    const std::size_t length = scalar ? scalar->length : 1;
    const bool space = scalar && support::isWhitespaceOrNewline(scalar->scalar);
    if (space) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += length;
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

// The group being built. `sawNonText` records that a non-text part came after its reasoning, which
// makes the next thinking part start a new group.
struct OpenGroup {
  StepGroup group;
  bool sawNonText = false;
};

}  // namespace

std::string normalize(std::string_view text) {
  std::string stripped;
  stripped.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Pairs are taken from the left and single stars stay: "***a" becomes "*a".
    if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '*') {
      ++i;
      continue;
    }
    stripped += text[i];
  }
  std::string joined;
  for (const auto word : words(stripped)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return support::toLowercase(joined);
}

Extraction extractTitle(std::string_view text, const TextSet& seen) {
  // Cutting comes before matching, so a bold span whose closing stars lie past the limit is not
  // found.
  const std::string_view head = support::graphemePrefix(text, kTitleSearchCharacters);
  const auto spans = boldMatches(head);
  if (!spans.empty()) {
    for (const auto& span : spans) {
      std::string key = normalize(span);
      // A blank span such as "** **" has an empty key and is passed over like a used one.
      if (key.empty() || seen.contains(key)) continue;
      return Extraction{Tier::bold, cutTitle(span), std::move(key)};
    }
    // The line search is not tried here, so a repeated bold heading does not return as a line
    // title with its stars.
    return Extraction{Tier::duplicateBold, std::nullopt, std::nullopt};
  }
  for (const auto line : support::splitLines(head)) {
    if (line.empty()) continue;
    const auto trimmed = support::trimWhitespace(line);
    if (trimmed.empty()) continue;
    // Without a key, line titles are not checked for repeats.
    return Extraction{Tier::line, cutTitle(trimmed), std::nullopt};
  }
  return Extraction{Tier::none, std::nullopt, std::nullopt};
}

// Names must match a listed word in full, ignoring case: "Read" and "grep" give `read`, while
// "read" and "bash" give `operation`.
AggregateKind aggregateKind(const std::vector<std::string>& toolNames) {
  auto kindOf = [](const std::string& name) {
    const std::string lower = support::toLowercase(name);
    for (const char* read : {"read", "glob", "search", "websearch", "webfetch", "grep", "ls"}) {
      if (lower == read) return AggregateKind::read;
    }
    for (const char* write : {"edit", "write", "apply_patch", "patch", "create_file"}) {
      if (lower == write) return AggregateKind::write;
    }
    for (const char* run : {"bash", "shell", "exec", "zsh", "command"}) {
      if (lower == run) return AggregateKind::run;
    }
    return AggregateKind::operation;
  };
  if (toolNames.empty()) return AggregateKind::operation;
  const AggregateKind first = kindOf(toolNames.front());
  for (std::size_t i = 1; i < toolNames.size(); ++i) {
    if (kindOf(toolNames[i]) != first) return AggregateKind::operation;
  }
  return first;
}

std::vector<StepGroup> synthesize(const std::vector<ChatMessage>& messages, std::string_view agentID) {
  std::vector<StepGroup> result;
  TextSet seen;
  std::optional<OpenGroup> open;

  // Does nothing when no group is open. The reset is needed because moving the group out leaves
  // the optional engaged.
  auto close = [&](support::Date at) {
    if (!open) return;
    open->group.endedAt = at;
    result.push_back(std::move(open->group));
    open.reset();
  };
  auto start = [&](const ChatMessage& message, std::size_t index, std::optional<std::string> title) {
    StepGroup group;
    // Callers close the previous group first, so the last result is the one to compare with.
    // Groups starting at parts 0 and 3 of message "m" get the ids "m#sg" and "m#sg-3".
    const bool sameAnchor = !result.empty() && result.back().anchorMessageID &&
                            textEquals(*result.back().anchorMessageID, message.id);
    group.id = sameAnchor ? message.id + "#sg-" + std::to_string(index) : message.id + "#sg";
    group.agentID = std::string(agentID);
    group.turnID = message.turnID;
    group.title = std::move(title);
    group.startedAt = message.createdAt;
    group.anchorMessageID = message.id;
    group.anchorPartIndex = static_cast<std::int64_t>(index);
    open = OpenGroup{std::move(group), false};
  };

  for (const auto& message : messages) {
    if (!textEquals(message.agentID, agentID)) continue;
    // Another role's message ends the group; messages of other agents were skipped above and do
    // not.
    if (message.role != MessageRole::agent) {
      close(message.createdAt);
      continue;
    }
    for (std::size_t i = 0; i < message.parts.size(); ++i) {
      const TextPart* text = message.parts[i].asText();
      if (!text) {
        if (open) open->sawNonText = true;
        continue;
      }
      if (!text->thinking) {
        close(message.createdAt);
        continue;
      }
      const Extraction extraction = extractTitle(text->content, seen);
      // With no group open, or after non-text parts, any thinking part starts a group. "**Plan**",
      // a tool call and "**plan**" give one group titled "Plan" and a second without a title.
      if (!open || open->sawNonText) {
        close(message.createdAt);
        if (extraction.tier == Tier::bold) seen.insert(*extraction.dedupKey);
        start(message, i, extraction.tier == Tier::duplicateBold ? std::nullopt : extraction.title);
      } else if (extraction.tier == Tier::bold) {
        // Directly following reasoning splits the group only on a new bold title; otherwise it
        // joins the open one. Closing must come first, because `start` overwrites `open`.
        close(message.createdAt);
        seen.insert(*extraction.dedupKey);
        start(message, i, extraction.title);
      }
    }
  }
  if (open) result.push_back(std::move(open->group));
  return result;
}

}  // namespace StepGroupSynthesis

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(StepGroup)

}  // namespace varn::domain

VARN_DOMAIN_DEFINE_HASH(varn::domain::StepGroup)
