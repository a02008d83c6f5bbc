#include "ui/conversation/home/overview_presentation.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "support/regex.h"
#include "support/text.h"
#include "ui/conversation/text_containment.h"

namespace varn::ui::conversation {

namespace {

struct Replacement {
  support::Regex pattern;
  std::string_view replacement;
};

const std::array<Replacement, 4>& previewReplacements() {
  static const std::array<Replacement, 4> replacements = [] {
    const auto compile = [](std::string_view pattern) {
      auto regex = support::Regex::compile(pattern);
      if (!regex) throw std::logic_error("preview pattern does not compile");
      return *regex;
    };
    return std::array<Replacement, 4>{
        // A leading heading mark and the blanks after it.
        Replacement{compile(R"(^#{1,6}\s*)"), ""},
        // Link syntax, keeping the link text.
        Replacement{compile(R"(\[([^\]]+)\]\([^)]*\))"), "$1"},
        // Code back-ticks, keeping the code.
        Replacement{compile(R"(`([^`]*)`)"), "$1"},
        // One to three emphasis or strike-through marks on each side of a run
        // that starts and ends with a non-blank. A run holding an underscore
        // opens only after a non-word character and closes only before one,
        // so identifiers such as snake_case_name keep their underscores.
        Replacement{compile(R"((?:[*~]{1,3}|(?<![\p{L}\p{N}_])[*_~]{1,3})(\S(?:.*?\S)?))"
                            R"((?:[*~]{1,3}|[*_~]{1,3}(?![\p{L}\p{N}_])))"),
                    "$1"},
    };
  }();
  return replacements;
}

bool lastActivityNewer(const TolmOverviewRow& a, const TolmOverviewRow& b) {
  if (!b.lastActivityAt) return a.lastActivityAt.has_value();
  return a.lastActivityAt && *a.lastActivityAt > *b.lastActivityAt;
}

}  // namespace

std::optional<std::string> TolmOverviewPresentation::strippedPreview(const std::optional<std::string>& preview) {
  if (!preview) return std::nullopt;
  std::string text(support::trimWhitespaceAndNewlines(*preview));
  if (text.empty()) return std::nullopt;
  for (const Replacement& step : previewReplacements()) text = step.pattern.replaceAll(text, step.replacement);
  std::string trimmed(support::trimWhitespaceAndNewlines(text));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::vector<TolmOverviewSection> TolmOverviewPresentation::sections(
    const std::vector<session::ConversationOverview>& overviews, const std::vector<domain::AgentSummary>& agents,
    const std::unordered_map<std::string, std::string>& hostNames,
    const std::unordered_set<domain::ConversationKey>& permissionConversationKeys, std::string_view query,
    support::Date now, const support::CalendarZone& calendar) {
  std::unordered_map<domain::ConversationKey, const domain::AgentSummary*> agentByKey;
  agentByKey.reserve(agents.size());
  for (const domain::AgentSummary& agent : agents) agentByKey.try_emplace({agent.hostID, agent.id}, &agent);

  std::vector<TolmOverviewRow> rows;
  rows.reserve(overviews.size());
  for (const session::ConversationOverview& overview : overviews) {
    domain::AgentSummary agent;
    if (const auto found = agentByKey.find(overview.key); found != agentByKey.end()) {
      agent = *found->second;
    } else {
      agent.id = overview.key.agentID;
      agent.hostID = overview.key.hostID;
      agent.title = overview.title;
      agent.status = overview.status;
      agent.updatedAt = overview.lastActivityAt.value_or(kDistantPast);
    }
    const auto host = hostNames.find(overview.key.hostID);
    const std::string hostName = host != hostNames.end() ? host->second : std::string(kUnknownHostName);
    if (support::isBlank(agent.title) || agent.title == kUntitled || agent.title == agent.id) agent.title = hostName;

    std::string subtitle = hostName;
    subtitle += kSubtitleSeparator;
    if (auto preview = strippedPreview(overview.lastMessagePreview)) {
      subtitle += *preview;
    } else {
      subtitle += kNoRecentActivity;
    }

    if (!query.empty() && !containsIgnoringCaseAndDiacritics(agent.title, query) &&
        !containsIgnoringCaseAndDiacritics(subtitle, query)) {
      continue;
    }
    const bool attention = permissionConversationKeys.contains(overview.key);
    rows.push_back(TolmOverviewRow{std::move(agent), std::move(subtitle), overview.lastActivityAt, attention});
  }

  std::stable_sort(rows.begin(), rows.end(), lastActivityNewer);

  std::vector<TolmOverviewRow> today;
  std::vector<TolmOverviewRow> previous;
  for (TolmOverviewRow& row : rows) {
    const bool isToday = row.lastActivityAt && calendar.isSameDay(*row.lastActivityAt, now);
    (isToday ? today : previous).push_back(std::move(row));
  }
  std::vector<TolmOverviewSection> sections;
  if (!today.empty()) sections.push_back({std::string(kTodayTitle), std::move(today)});
  if (!previous.empty()) sections.push_back({std::string(kPreviousTitle), std::move(previous)});
  return sections;
}

}  // namespace varn::ui::conversation
