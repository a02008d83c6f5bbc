/*
 * Works out what the transcript's small cards show as plain functions of their arguments, with no
 * state kept between calls. Choices come back as keys or optional values, which leaves the wording
 * to the caller. The thinking part lets `ThinkingSupport` split the text and only filters the
 * result.
 */
#include "ui/conversation/cards/transcript_card_rules.h"

#include <algorithm>

namespace varn::ui::conversation {

namespace ThinkingSectionRules {

Summary summary(std::string_view content, bool isStreaming) {
  Summary s;
  s.title = timeline::ThinkingSupport::title(content, isStreaming);
  s.key = isStreaming ? "thinking.streaming" : "thinking.thinking";
  return s;
}

std::vector<ShownSection> shownSections(std::string_view content, const std::optional<std::string>& excluded) {
  std::vector<ShownSection> shown;
  for (auto& section : timeline::ThinkingSupport::sections(content)) {
    if (excluded) {
      // Both sides are optionals and `excluded` is set here, so an untitled section never matches.
      // Under the step "Plan", {"Plan", ""} and {none, "Plan"} are dropped, while {"Plan", "a"}
      // stays as {none, "a"}.
      if (section.title == excluded && section.body.empty()) continue;
      if (!section.title && section.body == *excluded) continue;
    }
    ShownSection row;
    // Without `excluded`, a set title compares unequal to it and is kept.
    if (section.title && section.title != excluded) row.title = std::move(section.title);
    row.body = std::move(section.body);
    shown.push_back(std::move(row));
  }
  return shown;
}

}  // namespace ThinkingSectionRules

namespace SystemErrorCardRules {

// An error without a code compares unequal and so gets the general headline.
bool isModelNotFound(const renderer::AgentSystemError& error) { return error.code == "model_not_found"; }

std::string headlineKey(const renderer::AgentSystemError& error) {
  return isModelNotFound(error) ? "message_row.system_error.model_unavailable" : "message_row.system_error.title";
}

std::vector<std::string> detailLines(const renderer::AgentSystemError& error) {
  std::vector<std::string> lines;
  if (error.status) lines.push_back("HTTP " + std::to_string(*error.status));
  if (error.code) lines.push_back(*error.code);
  return lines;
}

}  // namespace SystemErrorCardRules

namespace BlockedPillRules {

std::optional<std::int64_t> blockedSeconds(domain::AgentStatus status,
                                           std::optional<std::chrono::system_clock::time_point> blockedSince,
                                           std::chrono::system_clock::time_point now) {
  if (status != domain::AgentStatus::blocked || !blockedSince) return std::nullopt;
  // duration_cast truncates toward zero, as the label counts.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *blockedSince).count();
  // The wall clock can be set back during a wait, which makes the difference negative: -5 becomes
  // 0.
  return std::max<std::int64_t>(seconds, 0);
}

}  // namespace BlockedPillRules

}  // namespace varn::ui::conversation
