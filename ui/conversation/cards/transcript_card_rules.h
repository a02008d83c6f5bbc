#pragma once
// The small cards of an agent's transcript, as rules without Qt: the thinking
// section's heading and the sections it lists (leaving out what repeats the
// step it sits under), the system error card's headline and details, and how
// long the blocked pill says an agent has waited.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/agent_summary.h"
#include "renderer/agent_system_error.h"
#include "timeline/thinking_support.h"
#include "ui/conversation/localized_text.h"

namespace varn::ui::conversation {

namespace ThinkingSectionRules {

// The heading's text: the thinking's own title, else "thinking.streaming"
// while it streams, else "thinking.thinking".
struct Summary {
  std::optional<std::string> title;  // the text's own heading
  std::string key;                   // used when there is no heading
  bool hasHeading() const { return title.has_value(); }
};
Summary summary(std::string_view content, bool isStreaming);

// One section as listed: its title only when it says more than the step's.
struct ShownSection {
  std::optional<std::string> title;
  std::string body;
  friend bool operator==(const ShownSection&, const ShownSection&) = default;
};
// The sections of the text; under a step titled `excluded`, a section that
// only repeats that title (as a title over an empty body, or as a title-less
// body) is left out.
std::vector<ShownSection> shownSections(std::string_view content, const std::optional<std::string>& excluded);

}  // namespace ThinkingSectionRules

namespace SystemErrorCardRules {
// "model_not_found", exactly.
bool isModelNotFound(const renderer::AgentSystemError& error);
std::string headlineKey(const renderer::AgentSystemError& error);
// "HTTP <status>" and the code, each when present, verbatim.
std::vector<std::string> detailLines(const renderer::AgentSystemError& error);
}  // namespace SystemErrorCardRules

namespace BlockedPillRules {
// Whole seconds an agent has been blocked (a start in the future counts as
// 0); none unless it is blocked and the start is known.
std::optional<std::int64_t> blockedSeconds(domain::AgentStatus status,
                                           std::optional<std::chrono::system_clock::time_point> blockedSince,
                                           std::chrono::system_clock::time_point now);
}  // namespace BlockedPillRules

}  // namespace varn::ui::conversation
