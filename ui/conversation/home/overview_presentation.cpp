#include "ui/conversation/home/overview_presentation.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "markdown/context_fold.h"
#include "support/regex.h"
#include "support/text.h"
#include "ui/conversation/text_containment.h"
#include "ui/conversation/text_isolation.h"

namespace varn::ui::conversation {

namespace {

struct Replacement {
  support::Regex pattern;
  std::string_view replacement;
  // False where the text lacks what every match holds: the pattern is not
  // run over it (it would leave it as it is).
  bool (*mayMatch)(std::string_view text);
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
        Replacement{compile(R"(^#{1,6}\s*)"), "", [](std::string_view text) { return text.starts_with('#'); }},
        // Link syntax, keeping the link text.
        Replacement{compile(R"(\[([^\]]+)\]\([^)]*\))"), "$1",
                    [](std::string_view text) { return text.find("](") != std::string_view::npos; }},
        // Code back-ticks, keeping the code.
        Replacement{compile(R"(`([^`]*)`)"), "$1",
                    [](std::string_view text) {
                      const std::size_t first = text.find('`');
                      return first != std::string_view::npos && text.find('`', first + 1) != std::string_view::npos;
                    }},
        // Emphasis and strike-through marks (one to three per side)
        // around a run with no blank at either end. Marks that
        // include an underscore open only after a non-word character
        // and close only before one, so snake_case_name keeps its
        // underscores.
        Replacement{compile(R"((?:[*~]{1,3}|(?<![\p{L}\p{N}_])[*_~]{1,3})(\S(?:.*?\S)?))"
                            R"((?:[*~]{1,3}|[*_~]{1,3}(?![\p{L}\p{N}_])))"),
                    "$1", [](std::string_view text) { return text.find_first_of("*_~") != std::string_view::npos; }},
    };
  }();
  return replacements;
}

struct KeyView {
  std::string_view hostID;
  std::string_view agentID;
  friend bool operator==(const KeyView&, const KeyView&) = default;
};
struct KeyViewHash {
  std::size_t operator()(const KeyView& key) const {
    const std::size_t host = std::hash<std::string_view>{}(key.hostID);
    return host ^ (std::hash<std::string_view>{}(key.agentID) + 0x9e3779b97f4a7c15ULL + (host << 6) + (host >> 2));
  }
};

// The text without its folded context blocks (tag lines and bodies), and
// without a block whose closing line the preview's cut left out: from its
// opening tag line on, outside fences, the rest is that block's.
std::string withoutFolds(std::string_view text) {
  if (text.find('<') == std::string_view::npos) return std::string(text);
  std::string kept;
  bool first = true;
  for (const markdown::ContextFold::Segment& segment : markdown::ContextFold::split(text)) {
    const auto* plain = std::get_if<markdown::ContextFold::Markdown>(&segment);
    if (!plain) continue;
    bool fence = false;
    std::size_t cut = std::string::npos;
    for (std::size_t begin = 0; begin <= plain->text.size();) {
      const std::size_t end = std::min(plain->text.find('\n', begin), plain->text.size());
      const std::string_view line = std::string_view(plain->text).substr(begin, end - begin);
      const std::string_view trimmed = support::trimWhitespace(line);
      if (trimmed.starts_with("```") || trimmed.starts_with("~~~")) {
        fence = !fence;
      } else if (!fence && markdown::ContextFold::opensFold(line)) {
        cut = begin;
        break;
      }
      begin = end + 1;
    }
    if (!first) kept += '\n';
    first = false;
    kept.append(plain->text, 0, cut);
    if (cut != std::string::npos) break;
  }
  return kept;
}

}  // namespace

std::optional<std::string> TolmOverviewPresentation::strippedPreview(const std::optional<std::string>& preview) {
  if (!preview) return std::nullopt;
  std::string text(support::trimWhitespaceAndNewlines(withoutFolds(*preview)));
  if (text.empty()) return std::nullopt;
  for (const Replacement& step : previewReplacements()) {
    if (step.mayMatch(text)) text = step.pattern.replaceAll(text, step.replacement);
  }
  std::string trimmed(support::trimWhitespaceAndNewlines(text));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

StrippedPreviewCache::Preview StrippedPreviewCache::made(const std::string& text) {
  Preview made{TolmOverviewPresentation::strippedPreview(text), {}};
  made.folded = IgnoringCaseAndDiacriticsQuery::fold(made.stripped ? std::string_view(*made.stripped)
                                                                   : TolmOverviewPresentation::kNoRecentActivity);
  return made;
}

void StrippedPreviewCache::take(std::vector<std::pair<std::string, Preview>> previews) {
  for (auto& [text, preview] : previews) {
    const auto [at, made] = previews_.try_emplace(std::move(text), Stamped<Preview>{std::move(preview), pass_});
    if (made) {
      ++usedThisPass_;
    } else if (at->second.pass != pass_) {
      at->second.pass = pass_;
      ++usedThisPass_;
    }
  }
}

const StrippedPreviewCache::Preview& StrippedPreviewCache::preview(const std::string& text) {
  auto found = previews_.find(text);
  if (found == previews_.end()) {
    found = previews_.emplace(text, Stamped<Preview>{made(text), pass_ - 1}).first;
  }
  if (found->second.pass != pass_) {
    found->second.pass = pass_;
    ++usedThisPass_;
  }
  return found->second.value;
}

void StrippedPreviewCache::endPass(std::size_t listed) {
  // Sweeping walks every entry: done only once the unused ones outnumber
  // the used (or the listed), so a pass that shows the same list pays
  // nothing for it.
  if (previews_.size() > 2 * std::max(usedThisPass_, listed)) {
    std::erase_if(previews_, [&](const auto& entry) { return entry.second.pass != pass_; });
  }
  ++pass_;
  usedThisPass_ = 0;
}

// What a row is joined with, keyed when the first row is: the agents by
// their keys, each slot the position of the first agent listed with its key
// (the table stays small beside the agents, so keying them costs a read of
// each agent's key and little more), and the few hosts and waiting
// conversations by views of their texts.
struct TolmOverviewIndex::Lookups {
  Lookups(const std::vector<domain::AgentSummary>& agents,
          const std::unordered_map<std::string, std::string>& hostNames,
          const std::unordered_set<domain::ConversationKey>& permissionConversationKeys)
      : agentByKey(agents.size(), AgentHash{&agents}, SameAgent{&agents}) {
    for (std::size_t i = 0; i < agents.size(); ++i) agentByKey.insert(i);
    for (const auto& [id, name] : hostNames) hostByID.emplace(id, &name);
    for (const domain::ConversationKey& key : permissionConversationKeys) {
      waiting.insert(KeyView{key.hostID, key.agentID});
    }
  }
  static KeyView keyOf(const std::vector<domain::AgentSummary>& agents, std::size_t at) {
    const domain::AgentSummary& agent = agents[at];
    return KeyView{agent.hostID, agent.id};
  }
  // By the agent's id alone, one text hashed for each agent: an id is its
  // host's own, so few agents share one, and those are told apart by their
  // hosts when compared.
  struct AgentHash {
    using is_transparent = void;
    const std::vector<domain::AgentSummary>* agents;
    std::size_t operator()(const KeyView& key) const { return std::hash<std::string_view>{}(key.agentID); }
    std::size_t operator()(std::size_t at) const { return (*this)(keyOf(*agents, at)); }
  };
  struct SameAgent {
    using is_transparent = void;
    const std::vector<domain::AgentSummary>* agents;
    bool operator()(std::size_t a, std::size_t b) const { return keyOf(*agents, a) == keyOf(*agents, b); }
    bool operator()(const KeyView& a, std::size_t b) const { return a == keyOf(*agents, b); }
    bool operator()(std::size_t a, const KeyView& b) const { return keyOf(*agents, a) == b; }
  };
  boost::unordered_flat_set<std::size_t, AgentHash, SameAgent> agentByKey;
  boost::unordered_flat_map<std::string_view, const std::string*> hostByID;
  boost::unordered_flat_set<KeyView, KeyViewHash> waiting;
};

namespace {

std::vector<const session::ConversationOverview*> addresses(const std::vector<session::ConversationOverview>& overviews) {
  std::vector<const session::ConversationOverview*> out;
  out.reserve(overviews.size());
  for (const session::ConversationOverview& overview : overviews) out.push_back(&overview);
  return out;
}

}  // namespace

TolmOverviewIndex::TolmOverviewIndex(const std::vector<session::ConversationOverview>& overviews,
                                     const std::vector<domain::AgentSummary>& agents,
                                     const std::unordered_map<std::string, std::string>& hostNames,
                                     const std::unordered_set<domain::ConversationKey>& permissionConversationKeys,
                                     support::Date now, const support::CalendarZone& calendar)
    : TolmOverviewIndex(addresses(overviews), agents, hostNames, permissionConversationKeys, now, calendar) {}

TolmOverviewIndex::TolmOverviewIndex(const std::vector<const session::ConversationOverview*>& overviews,
                                     const std::vector<domain::AgentSummary>& agents,
                                     const std::unordered_map<std::string, std::string>& hostNames,
                                     const std::unordered_set<domain::ConversationKey>& permissionConversationKeys,
                                     support::Date now, const support::CalendarZone& calendar)
    : agents_(agents),
      hostNames_(hostNames),
      permissionConversationKeys_(permissionConversationKeys),
      unknownHost_(TolmOverviewPresentation::kUnknownHostName) {
  // Newest first, a row without a time the oldest, ties in the overviews'
  // order; today's rows before the others.
  const auto newer = [](const std::optional<support::Date>& x, const std::optional<support::Date>& y) {
    if (!y) return x.has_value();
    return x && *x > *y;
  };
  // Today is one span of time in the calendar: a row's day is two compares.
  const support::Date dayStart = calendar.startOfDay(now);
  const support::Date nextDay = calendar.startOfDay(calendar.addingDays(dayStart, 1));
  // One pass reads each overview's time only: its day, and whether the
  // overviews come in the list's order already, as they mostly do.
  std::vector<Entry> all;
  all.reserve(overviews.size());
  bool sorted = true;
  const std::optional<support::Date>* before = nullptr;
  for (const session::ConversationOverview* overview : overviews) {
    const std::optional<support::Date>& at = overview->lastActivityAt;
    if (before && newer(at, *before)) sorted = false;
    before = &at;
    all.push_back(Entry{overview, at && *at >= dayStart && *at < nextDay});
  }
  if (!sorted) {
    std::stable_sort(all.begin(), all.end(), [&](const Entry& a, const Entry& b) {
      return newer(a.overview->lastActivityAt, b.overview->lastActivityAt);
    });
  }
  const auto today = [](const Entry& e) { return e.isToday; };
  if (!std::is_partitioned(all.begin(), all.end(), today)) std::stable_partition(all.begin(), all.end(), today);
  entries_ = std::move(all);
}

TolmOverviewIndex::~TolmOverviewIndex() = default;

const TolmOverviewIndex::Shown& TolmOverviewIndex::shown(const Entry& entry) const {
  if (shown_.empty()) shown_.resize(entries_.size());
  Shown& made = shown_[position(entry)];
  if (made.title) return made;
  if (!lookups_) lookups_ = std::make_unique<Lookups>(agents_, hostNames_, permissionConversationKeys_);
  const session::ConversationOverview& overview = *entry.overview;
  const KeyView key{overview.key.hostID, overview.key.agentID};
  const auto found = lookups_->agentByKey.find(key);
  made.listed = found != lookups_->agentByKey.end() ? &agents_[*found] : nullptr;
  const std::string& givenTitle = made.listed ? made.listed->title : overview.title;
  const auto host = lookups_->hostByID.find(key.hostID);
  made.hostName = host != lookups_->hostByID.end() ? host->second : &unknownHost_;
  made.saysNothing = support::isBlank(givenTitle) || givenTitle == TolmOverviewPresentation::kUntitled ||
                     givenTitle == overview.key.agentID;
  made.title = made.saysNothing ? made.hostName : &givenTitle;
  made.showsAttention = !lookups_->waiting.empty() && lookups_->waiting.contains(key);
  return made;
}

const std::string& TolmOverviewIndex::subtitle(const Entry& entry, StrippedPreviewCache* previews) const {
  auto [found, isNew] = subtitles_.try_emplace(position(entry));
  if (isNew) {
    const std::optional<std::string>& raw = entry.overview->lastMessagePreview;
    std::optional<std::string> uncached;
    const std::optional<std::string>* preview = &uncached;
    if (raw && previews) {
      preview = &previews->stripped(*raw);
    } else {
      uncached = TolmOverviewPresentation::strippedPreview(raw);
    }
    // Neither the host's name nor the preview reorders the other.
    std::string& text = found->second;
    text = TextIsolation::amidText(*shown(entry).hostName);
    text += TolmOverviewPresentation::kSubtitleSeparator;
    text += TextIsolation::amidText(*preview ? std::string_view(**preview) : TolmOverviewPresentation::kNoRecentActivity);
  }
  return found->second;
}

bool TolmOverviewIndex::narrows(std::string_view wider, std::string_view narrower) {
  return IgnoringCaseAndDiacriticsQuery::fold(narrower).find(IgnoringCaseAndDiacriticsQuery::fold(wider)) !=
         std::string::npos;
}

bool TolmOverviewIndex::extends(std::string_view wider, std::string_view narrower) {
  return IgnoringCaseAndDiacriticsQuery::fold(narrower).starts_with(IgnoringCaseAndDiacriticsQuery::fold(wider));
}

namespace {

// Where a query typed on may begin its search: a search from an earlier
// place finds the same. A place past what 32 bits hold is kept as their
// largest value.
constexpr std::uint32_t kCutPlace = std::numeric_limits<std::uint32_t>::max();
std::uint32_t resumeAt(std::size_t position) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(position, kCutPlace));
}

}  // namespace

std::vector<std::size_t> TolmOverviewIndex::matching(std::string_view query, StrippedPreviewCache* previews,
                                                     const std::vector<std::size_t>* within,
                                                     std::vector<Found>* found, bool typedOn,
                                                     std::size_t known) const {
  std::vector<std::size_t> kept;
  if (within) kept = *within;
  matchInPlace(query, previews, kept, within != nullptr, found, typedOn, known);
  return kept;
}

std::string_view TolmOverviewIndex::foldedTitle(std::size_t i) const {
  Folded& texts = folded_[i];
  if (texts.title == Folded::kNone) {
    texts.title = foldedTexts_.size();
    foldedTexts_ += IgnoringCaseAndDiacriticsQuery::fold(*shown(entries_[i]).title);
    texts.titleSize = foldedTexts_.size() - texts.title;
  }
  return std::string_view(foldedTexts_).substr(texts.title, texts.titleSize);
}

std::string_view TolmOverviewIndex::foldedSubtitle(std::size_t i, StrippedPreviewCache* previews) const {
  Folded& texts = folded_[i];
  if (texts.subtitle == Folded::kNone) {
    const Entry& entry = entries_[i];
    const std::string& hostName = *shown(entry).hostName;
    auto host = foldedHosts_.find(hostName);
    if (host == foldedHosts_.end()) {
      host = foldedHosts_.emplace(hostName, IgnoringCaseAndDiacriticsQuery::fold(hostName)).first;
    }
    // Folding is per character: the subtitle's fold is the host's, the
    // separator's and the preview's joined, each folded once.
    if (!foldedSeparator_) {
      foldedSeparator_ = IgnoringCaseAndDiacriticsQuery::fold(TolmOverviewPresentation::kSubtitleSeparator);
    }
    const std::optional<std::string>& raw = entry.overview->lastMessagePreview;
    texts.subtitle = foldedTexts_.size();
    foldedTexts_ += host->second;
    foldedTexts_ += *foldedSeparator_;
    if (raw && previews) {
      foldedTexts_ += previews->preview(*raw).folded;
    } else {
      const std::optional<std::string> preview = TolmOverviewPresentation::strippedPreview(raw);
      foldedTexts_ += IgnoringCaseAndDiacriticsQuery::fold(preview ? std::string_view(*preview)
                                                                   : TolmOverviewPresentation::kNoRecentActivity);
    }
    texts.subtitleSize = foldedTexts_.size() - texts.subtitle;
  }
  return std::string_view(foldedTexts_).substr(texts.subtitle, texts.subtitleSize);
}

void TolmOverviewIndex::foldForSearch(StrippedPreviewCache* previews) const {
  if (folded_.empty()) folded_.resize(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    foldedTitle(i);
    foldedSubtitle(i, previews);
  }
}

void TolmOverviewIndex::matchInPlace(std::string_view query, StrippedPreviewCache* previews,
                                     std::vector<std::size_t>& kept, bool narrowed, std::vector<Found>* found,
                                     bool typedOn, std::size_t known) const {
  if (query.empty()) {
    kept.resize(entries_.size());
    for (std::size_t i = 0; i < kept.size(); ++i) kept[i] = i;
    if (found) found->assign(kept.size(), Found{});
    return;
  }
  const std::string folded = IgnoringCaseAndDiacriticsQuery::fold(query);
  if (folded_.empty()) folded_.resize(entries_.size());
  const std::size_t count = narrowed ? kept.size() : entries_.size();
  // Where the query typed on begins in each entry: where the one before it
  // was first found (a text that holds this one holds that one there or
  // after), or past a title that lacked it.
  const bool resumes = narrowed && found && typedOn && found->size() == count;
  if (!narrowed) kept.resize(count);
  if (found && !resumes) found->resize(count);
  // Each entry kept is written where the one it comes from lay or before:
  // both vectors are read ahead of what is written.
  std::size_t out = 0;
  const auto keep = [&](std::size_t i, std::size_t position, bool inSubtitle) {
    kept[out] = i;
    if (found) (*found)[out] = {resumeAt(position), inSubtitle};
    ++out;
  };
  for (std::size_t at = 0; at < count; ++at) {
    const std::size_t i = narrowed ? kept[at] : at;
    const Found from = resumes ? (*found)[at] : Found{};
    // Where the text holds the fold of the query typed on (not at a place
    // cut to 32 bits).
    const bool holds = resumes && known > 0 && from.at != kCutPlace;
    std::size_t position = std::string::npos;
    if (!from.inSubtitle) {
      const std::string_view title = foldedTitle(i);
      position = holds ? findTypedOn(title, folded, from.at, known) : title.find(folded, from.at);
      if (position != std::string::npos) {
        keep(i, position, false);
        continue;
      }
    }
    const std::string_view subtitle = foldedSubtitle(i, previews);
    position = holds && from.inSubtitle ? findTypedOn(subtitle, folded, from.at, known)
                                        : subtitle.find(folded, from.inSubtitle ? from.at : 0);
    if (position != std::string::npos) keep(i, position, true);
  }
  kept.resize(out);
  if (found) found->resize(out);
}

TolmOverviewRow TolmOverviewIndex::row(const Entry& entry, StrippedPreviewCache* previews) const {
  const Shown& shows = shown(entry);
  domain::AgentSummary agent;
  if (shows.listed) {
    agent = *shows.listed;
  } else {
    const session::ConversationOverview& overview = *entry.overview;
    agent.id = overview.key.agentID;
    agent.hostID = overview.key.hostID;
    agent.title = overview.title;
    agent.status = overview.status;
    agent.updatedAt = overview.lastActivityAt.value_or(TolmOverviewPresentation::kDistantPast);
  }
  if (shows.saysNothing) agent.title = *shows.hostName;
  return TolmOverviewRow{std::move(agent), subtitle(entry, previews), entry.overview->lastActivityAt,
                         shows.showsAttention};
}

std::vector<TolmOverviewSection> TolmOverviewIndex::sections(const std::vector<std::size_t>& kept,
                                                             StrippedPreviewCache* previews) const {
  std::vector<TolmOverviewRow> today;
  std::vector<TolmOverviewRow> previous;
  for (const std::size_t i : kept) {
    const Entry& entry = entries_[i];
    (entry.isToday ? today : previous).push_back(row(entry, previews));
  }
  std::vector<TolmOverviewSection> sections;
  if (!today.empty()) sections.push_back({std::string(TolmOverviewPresentation::kTodayTitle), std::move(today)});
  if (!previous.empty()) {
    sections.push_back({std::string(TolmOverviewPresentation::kPreviousTitle), std::move(previous)});
  }
  return sections;
}

std::vector<TolmOverviewSection> TolmOverviewPresentation::sections(
    const std::vector<session::ConversationOverview>& overviews, const std::vector<domain::AgentSummary>& agents,
    const std::unordered_map<std::string, std::string>& hostNames,
    const std::unordered_set<domain::ConversationKey>& permissionConversationKeys, std::string_view query,
    support::Date now, const support::CalendarZone& calendar, StrippedPreviewCache* previews) {
  const TolmOverviewIndex index(overviews, agents, hostNames, permissionConversationKeys, now, calendar);
  std::vector<TolmOverviewSection> sections = index.sections(index.matching(query, previews), previews);
  // Every preview was read in this pass: a kept row's for its subtitle, any
  // other's for the search.
  if (previews) previews->endPass();
  return sections;
}

}  // namespace varn::ui::conversation
