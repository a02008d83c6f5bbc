#pragma once
// Step groups: titled parts of an agent's work within a turn (reasoning that
// names a step, then the tool calls doing it), and how they are made from
// reasoning text when a host sends none.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "domain/chat_message.h"
#include "domain/value_semantics.h"
#include "support/date.h"
#include "support/json_fields.h"
#include "support/json_fwd.h"

namespace varn::domain {

struct StepGroup {
  std::string id;
  std::string agentID;
  std::optional<std::string> turnID;
  std::optional<std::string> title;
  support::Date startedAt;
  std::optional<support::Date> endedAt;  // absent while open
  std::optional<std::string> anchorMessageID;
  std::optional<std::int64_t> anchorPartIndex;

  friend bool operator==(const StepGroup& a, const StepGroup& b);
  template <class S = StepGroup>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &S::id),
                               support::field("agentID", &S::agentID),
                               support::field("turnID", &S::turnID),
                               support::field("title", &S::title),
                               support::field("startedAt", &S::startedAt),
                               support::field("endedAt", &S::endedAt),
                               support::field("anchorMessageID", &S::anchorMessageID),
                               support::field("anchorPartIndex", &S::anchorPartIndex)};
  }
};

support::Json varnToJson(const StepGroup& value, const support::JsonOptions& options);
void varnFromJson(const support::Json& json, StepGroup& value, const support::JsonOptions& options);

namespace StepGroupSynthesis {

// The kind of title found in a text.
enum class Tier { bold, duplicateBold, line, none };

// The kind of work of a run of tool calls.
enum class AggregateKind { read, write, run, operation };

struct Extraction {
  Tier tier = Tier::none;
  std::optional<std::string> title;
  std::optional<std::string> dedupKey;  // the normalised form of a bold title
  friend bool operator==(const Extraction&, const Extraction&) = default;
};

// Characters of a text looked at for a title, and the longest title kept
// (longer ones are cut and end in "…").
inline constexpr std::size_t kTitleSearchCharacters = 200;
inline constexpr std::size_t kMaxTitleCharacters = 80;

// Step groups of one agent from its messages in transcript order, in the
// order they were closed; the last one open (no end) when still running.
std::vector<StepGroup> synthesize(const std::vector<ChatMessage>& messages, std::string_view agentID);

// `read`, `write` or `run` when every name maps to that kind, else `operation`.
AggregateKind aggregateKind(const std::vector<std::string>& toolNames);

// The first bold span of the text's head whose key is not yet `seen`, else its
// first non-blank line.
Extraction extractTitle(std::string_view text, const TextSet& seen);

// Without "**", white space collapsed to single spaces, lower-cased.
std::string normalize(std::string_view text);

}  // namespace StepGroupSynthesis

}  // namespace varn::domain

VARN_DOMAIN_HASH(varn::domain::StepGroup)
