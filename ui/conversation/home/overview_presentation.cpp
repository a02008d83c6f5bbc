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

const StrippedPreviewCache::Preview& StrippedPreviewCache::preview(const std::string& text) {
  auto found = previews_.find(text);
  if (found == previews_.end()) {
    Preview made{TolmOverviewPresentation::strippedPreview(text), {}};
    made.folded = IgnoringCaseAndDiacriticsQuery::fold(
        made.stripped ? std::string_view(*made.stripped) : TolmOverviewPresentation::kNoRecentActivity);
    found = previews_.emplace(text, Stamped<Preview>{std::move(made), pass_ - 1}).first;
  }
  if (found->second.pass != pass_) {
    found->second.pass = pass_;
    ++usedThisPass_;
  }
  return found->second.value;
}

void StrippedPreviewCache::endPass() {
  // Sweeping walks every entry: done only once the unused ones outnumber
  // the used, so a pass that shows the same list pays nothing for it.
  if (previews_.size() > 2 * usedThisPass_) {
    std::erase_if(previews_, [&](const auto& entry) { return entry.second.pass != pass_; });
  }
  ++pass_;
  usedThisPass_ = 0;
}

std::vector<TolmOverviewSection> TolmOverviewPresentation::sections(
    const std::vector<session::ConversationOverview>& overviews, const std::vector<domain::AgentSummary>& agents,
    const std::unordered_map<std::string, std::string>& hostNames,
    const std::unordered_set<domain::ConversationKey>& permissionConversationKeys, std::string_view query,
    support::Date now, const support::CalendarZone& calendar, StrippedPreviewCache* previews) {
  std::unordered_map<domain::ConversationKey, const domain::AgentSummary*> agentByKey;
  agentByKey.reserve(agents.size());
  for (const domain::AgentSummary& agent : agents) agentByKey.try_emplace({agent.hostID, agent.id}, &agent);

  const std::string unknownHost(kUnknownHostName);
  const IgnoringCaseAndDiacriticsQuery search(query);
  // With a cache the search compares the subtitle folded in pieces: the
  // host's and the separator's once a call, the preview's once a text.
  const std::string foldedSeparator = IgnoringCaseAndDiacriticsQuery::fold(kSubtitleSeparator);
  const std::string foldedNoActivity = IgnoringCaseAndDiacriticsQuery::fold(kNoRecentActivity);
  std::unordered_map<std::string, std::string> foldedHosts;
  std::vector<TolmOverviewRow> rows;
  rows.reserve(overviews.size());
  for (const session::ConversationOverview& overview : overviews) {
    const auto found = agentByKey.find(overview.key);
    const domain::AgentSummary* listed = found != agentByKey.end() ? found->second : nullptr;
    const std::string& agentID = listed ? listed->id : overview.key.agentID;
    const std::string& givenTitle = listed ? listed->title : overview.title;
    const auto host = hostNames.find(overview.key.hostID);
    const std::string& hostName = host != hostNames.end() ? host->second : unknownHost;
    const bool saysNothing = support::isBlank(givenTitle) || givenTitle == kUntitled || givenTitle == agentID;
    const std::string& title = saysNothing ? hostName : givenTitle;

    std::optional<std::string> uncached;
    const std::optional<std::string>* preview = &uncached;
    const std::string* foldedPreview = &foldedNoActivity;
    if (overview.lastMessagePreview && previews) {
      const StrippedPreviewCache::Preview& entry = previews->preview(*overview.lastMessagePreview);
      preview = &entry.stripped;
      foldedPreview = &entry.folded;
    } else {
      uncached = strippedPreview(overview.lastMessagePreview);
    }
    const auto subtitle = [&] {
      std::string text = hostName;
      text += kSubtitleSeparator;
      text += *preview ? std::string_view(**preview) : kNoRecentActivity;
      return text;
    };

    if (!query.empty()) {
      bool keep = false;
      if (previews) {
        auto folded = foldedHosts.find(hostName);
        if (folded == foldedHosts.end()) {
          folded = foldedHosts.emplace(hostName, IgnoringCaseAndDiacriticsQuery::fold(hostName)).first;
        }
        keep = search.foundIn(title) ||
               search.foundInFolded(folded->second + foldedSeparator + *foldedPreview);
      } else {
        keep = search.foundIn(title) || search.foundIn(subtitle());
      }
      // Filtered before the agent is copied: most overviews fail a query.
      if (!keep) continue;
    }

    domain::AgentSummary agent;
    if (listed) {
      agent = *listed;
    } else {
      agent.id = overview.key.agentID;
      agent.hostID = overview.key.hostID;
      agent.title = overview.title;
      agent.status = overview.status;
      agent.updatedAt = overview.lastActivityAt.value_or(kDistantPast);
    }
    if (saysNothing) agent.title = hostName;
    const bool attention = permissionConversationKeys.contains(overview.key);
    rows.push_back(TolmOverviewRow{std::move(agent), subtitle(), overview.lastActivityAt, attention});
  }
  if (previews) previews->endPass();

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
