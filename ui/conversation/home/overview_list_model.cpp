#include "ui/conversation/home/overview_list_model.h"
#include "ui/conversation/home/shown_window_changes.h"
#include "ui/conversation/shown_marks.h"
#include "ui/conversation/shown_text_rules.h"
#include "ui/conversation/text_containment.h"
#include "ui/conversation/view_tasks.h"
#include "support/actor.h"

#include <QVariantMap>

#include <algorithm>

namespace varn::ui::conversation {

namespace {

// More separate runs of removed or inserted items than this reset the list:
// the list then makes only the delegates on screen again, where applying
// each run would cost a pass over the items.
constexpr std::size_t kMaxRuns = 32;

struct ItemHash {
  std::size_t operator()(const OverviewListModel::Item* item) const {
    return item->entry ? std::hash<domain::ConversationKey>{}(item->entry->key())
                       : std::hash<std::string_view>{}(item->headerTitle);
  }
};
struct SameItem {
  bool operator()(const OverviewListModel::Item* a, const OverviewListModel::Item* b) const {
    if (!a->entry || !b->entry) return !a->entry && !b->entry && a->headerTitle == b->headerTitle;
    return a->entry->key() == b->entry->key();
  }
};
bool sameKey(const OverviewListModel::Item& a, const OverviewListModel::Item& b) { return SameItem{}(&a, &b); }

}  // namespace

std::vector<bool> OverviewListModel::longestInOrder(const std::vector<std::size_t>& at, std::size_t none) {
  // Patience sorting: `tails[k]` ends the least-ending increasing run of
  // length k + 1 found so far; each entry remembers the one before it.
  std::vector<std::size_t> tails;  // positions in `at`
  constexpr std::size_t kFirst = static_cast<std::size_t>(-1);
  std::vector<std::size_t> before(at.size(), kFirst);
  for (std::size_t i = 0; i < at.size(); ++i) {
    if (at[i] == none) continue;
    const auto place = std::lower_bound(tails.begin(), tails.end(), at[i],
                                        [&](std::size_t tail, std::size_t value) { return at[tail] < value; });
    if (place != tails.begin()) before[i] = *(place - 1);
    if (place == tails.end()) {
      tails.push_back(i);
    } else {
      *place = i;
    }
  }
  std::vector<bool> kept(at.size(), false);
  for (std::size_t i = tails.empty() ? kFirst : tails.back(); i != kFirst; i = before[i]) kept[i] = true;
  return kept;
}

namespace {

// The bytes of the line break at `at` in `text`; none: 0.
std::size_t lineBreakAt(std::string_view text, std::size_t at) { return ShownTextRules::lineBreakLength(text, at); }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string OverviewListModel::oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t breaks = lineBreakAt(text, at);
    if (breaks == 0) {
      out.push_back(text[at++]);
      continue;
    }
    // The run of breaks and blanks, and the blanks before it, one space;
    // none at either end.
    while (!out.empty() && isBlank(out.back())) out.pop_back();
    for (at += breaks; at < text.size(); at += breaks) {
      breaks = isBlank(text[at]) ? 1 : lineBreakAt(text, at);
      if (breaks == 0) break;
    }
    if (!out.empty() && at < text.size()) out.push_back(' ');
  }
  return out;
}

OverviewListModel::OverviewListModel(QObject* parent) : WindowedListModel(parent) {}

void OverviewListModel::setInputs(Inputs inputs) {
  // An unknown zone throws here, before anything shown changes.
  support::CalendarZone calendar(inputs.timeZone.empty() ? support::currentTimeZoneId() : inputs.timeZone);
  auto next = std::make_unique<Source>();
  next->inputs = std::move(inputs);
  const Inputs& in = next->inputs;
  std::vector<const session::ConversationOverview*> all;
  all.reserve(in.overviews.size() + in.keptOverviews.size());
  for (const session::ConversationOverview& overview : in.overviews) all.push_back(&overview);
  all.insert(all.end(), in.keptOverviews.begin(), in.keptOverviews.end());
  next->index = std::make_unique<TolmOverviewIndex>(all, in.agents, in.hostNames, in.permissionConversationKeys,
                                                    in.now, calendar);
  calendar_.emplace(std::move(calendar));
  // The items shown point into the inputs they were made from: those stay
  // until the list has taken the new ones.
  const std::unique_ptr<Source> before = std::exchange(source_, std::move(next));
  keptQuery_.reset();  // matched in the index before
  previews_.endPass(source_->index->entries().size());
  refresh(before ? before->index.get() : nullptr);
  preparePreviews();
}

void OverviewListModel::prepareOn(support::Executor main, support::Executor background) {
  main_ = std::move(main);
  background_ = std::move(background);
  preparePreviews();
}

void OverviewListModel::preparePreviews() {
  // One batch at a time: the inputs that come meanwhile are looked at when
  // it is back.
  if (!background_ || !source_ || preparingNow_) return;
  std::vector<std::string> texts;
  for (const TolmOverviewIndex::Entry& entry : source_->index->entries()) {
    const std::optional<std::string>& raw = entry.overview->lastMessagePreview;
    if (raw && !previews_.holds(*raw)) texts.push_back(*raw);
  }
  if (texts.empty()) return;
  preparingNow_ = true;
  preparing_ = support::ScopedTask<void>(
      support::spawn(*main_, prepare(QPointer<OverviewListModel>(this), std::move(texts), *background_)));
}

support::Task<void> OverviewListModel::prepare(QPointer<OverviewListModel> self, std::vector<std::string> texts,
                                               support::Executor background) {
  using Made = std::vector<std::pair<std::string, StrippedPreviewCache::Preview>>;
  // Each a named value: g++ 12 destroys a temporary of a co_await's
  // expression twice.
  auto make = [texts = std::move(texts)]() mutable -> support::Task<Made> {
    Made out;
    out.reserve(texts.size());
    for (std::string& text : texts) {
      StrippedPreviewCache::Preview preview = StrippedPreviewCache::made(text);
      out.emplace_back(std::move(text), std::move(preview));
    }
    co_return out;
  };
  support::Task<Made> making = support::onExecutor(std::move(background), std::move(make));
  Made made = co_await std::move(making);
  if (!self) co_return;
  const std::size_t count = made.size();
  self->previews_.take(std::move(made));
  self->preparingNow_ = false;
  // After a batch of many (a list's first, or one the cache let go), the
  // index shown folds its texts now, while no query waits; a few new
  // previews (a reply's) are folded as a query reads them.
  if (self->source_ && 4 * count >= self->source_->index->entries().size()) {
    self->source_->index->foldForSearch(&self->previews_);
  }
  self->preparePreviews();
}

void OverviewListModel::setQuery(const QString& query) {
  if (query == query_) return;
  query_ = query;
  refresh(source_ ? source_->index.get() : nullptr);
}

std::vector<TolmOverviewSection> OverviewListModel::presented() const {
  if (!source_) return {};
  return source_->index->sections(kept_, &previews_);
}

QVariantList OverviewListModel::sections() const {
  QVariantList sections;
  for (const TolmOverviewSection& section : presented()) {
    QVariantList rows;
    for (const TolmOverviewRow& row : section.rows) {
      rows.push_back(QVariantMap{{"hostID", qs(row.agent.hostID)},
                                 {"agentID", qs(row.agent.id)},
                                 {"title", qs(ShownTextRules::shownThreadTitle(row.agent.title).withEllipsis())},
                                 {"titleMarks", QVariant::fromValue(shownMarks(ShownTextRules::shownThreadTitle(row.agent.title)))},
                                 {"subtitle", qs(ShownTextRules::stackedMarksShown(oneLine(row.subtitle)).text)},
                                 {"showsAttention", row.showsAttention},
                                 {"identifier", qs("overview-" + row.agent.id)}});
    }
    sections.push_back(QVariantMap{{"title", qs(section.title)}, {"rows", rows}});
  }
  return sections;
}

void OverviewListModel::refresh(const TolmOverviewIndex* shownFrom) {
  if (!source_) return;
  const TolmOverviewIndex& index = *source_->index;
  std::string query = query_.toStdString();
  const bool narrowed = keptQuery_ && TolmOverviewIndex::narrows(*keptQuery_, query);
  const bool typedOn = narrowed && TolmOverviewIndex::extends(*keptQuery_, query);
  const std::size_t keptBefore = kept_.size();
  const std::size_t known = typedOn ? IgnoringCaseAndDiacriticsQuery::fold(*keptQuery_).size() : 0;
  keptQuery_.reset();  // until `kept_` holds this query's entries
  index.matchInPlace(query, &previews_, kept_, narrowed, &found_, typedOn, known);
  keptQuery_ = std::move(query);
  // A narrower query that keeps as many entries keeps the same ones: the
  // items shown stay.
  const bool same = narrowed && shownFrom == &index && kept_.size() == keptBefore;
  if (same) {
    Q_EMIT changed();
    return;
  }
  std::vector<Item> next;
  next.reserve(kept_.size() + 2);
  bool inToday = false;
  bool inPrevious = false;
  for (const std::size_t i : kept_) {
    const TolmOverviewIndex::Entry& entry = index.entries()[i];
    bool& opened = entry.isToday ? inToday : inPrevious;
    if (!opened) {
      opened = true;
      next.push_back(
          Item{entry.isToday ? TolmOverviewPresentation::kTodayTitle : TolmOverviewPresentation::kPreviousTitle});
    }
    next.push_back(Item{{}, &entry});
  }
  present(std::move(next), shownFrom);
  Q_EMIT changed();
}

bool OverviewListModel::sameContent(const Item& a, const TolmOverviewIndex& from, const Item& b) const {
  if (!a.entry || !b.entry) return a.entry == b.entry && a.headerTitle == b.headerTitle;
  const TolmOverviewIndex::Shown& x = from.shown(*a.entry);
  const TolmOverviewIndex::Shown& y = source_->index->shown(*b.entry);
  return *x.title == *y.title && *x.hostName == *y.hostName && x.showsAttention == y.showsAttention &&
         a.entry->overview->lastMessagePreview == b.entry->overview->lastMessagePreview;
}

bool OverviewListModel::presentFromTheSameIndex(std::vector<Item>& next) {
  // Items of one index are its entries and its two headers, each once and in
  // the index's order: a query typed on keeps a subsequence of the items
  // held, one taken back holds them all, and one walk finds the runs that go
  // or come. An entry that stays reads as it did.
  const auto same = [](const Item& a, const Item& b) {
    return a.entry == b.entry && (a.entry || a.headerTitle == b.headerTitle);
  };
  const bool narrows = next.size() <= items_.held().size();
  const std::vector<Item>& longer = narrows ? items_.held() : next;
  const std::vector<Item>& shorter = narrows ? next : items_.held();
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // [first, end) of `longer`
  std::size_t j = 0;
  for (std::size_t i = 0; i < longer.size(); ++i) {
    if (j < shorter.size() && same(longer[i], shorter[j])) {
      ++j;
    } else if (!runs.empty() && runs.back().second == i) {
      runs.back().second = i + 1;
    } else {
      runs.emplace_back(i, i + 1);
    }
  }
  if (j != shorter.size()) return false;  // some go and others come
  // The runs as gaps between the items held and those that come.
  std::vector<RowGap> gaps;
  gaps.reserve(runs.size());
  std::size_t shifted = 0;  // the items of `longer` in the runs before
  for (const auto& [first, end] : runs) {
    const std::size_t count = end - first;
    gaps.push_back(narrows ? RowGap{first, count, first - shifted, 0} : RowGap{first - shifted, 0, first, count});
    shifted += count;
  }
  take(items_, std::move(next), changesThroughWindow(gaps, {0, ShownWindow::kLeadingRows}));
  return true;
}

void OverviewListModel::present(std::vector<Item> next, const TolmOverviewIndex* shownFrom) {
  std::vector<Item>& held = items_.held();
  const auto reset = [&] {
    beginResetModel();
    held = std::move(next);
    endResetModel();
  };
  if (held.empty() || next.empty()) {
    if (!held.empty() || !next.empty()) reset();
    return;
  }
  if (shownFrom == source_->index.get() && presentFromTheSameIndex(next)) return;
  std::unordered_map<const Item*, std::size_t, ItemHash, SameItem> nextIndex;
  nextIndex.reserve(next.size());
  for (std::size_t i = 0; i < next.size(); ++i) {
    if (!nextIndex.emplace(&next[i], i).second) {
      reset();  // a key twice: nothing to follow an item by
      return;
    }
  }

  // Where each item held stands in `next` (none: it goes), and the most of
  // them that keep their order: those stay, the others (a row that moved,
  // as one whose conversation had a new message moves up) go from where
  // they stood and come where they stand now.
  constexpr std::size_t kGoes = static_cast<std::size_t>(-1);
  std::vector<std::size_t> nextAt(held.size(), kGoes);
  for (std::size_t i = 0; i < held.size(); ++i) {
    const auto found = nextIndex.find(&held[i]);
    if (found != nextIndex.end()) nextAt[i] = found->second;
  }
  const std::vector<bool> stays = longestInOrder(nextAt, kGoes);
  std::vector<std::pair<std::size_t, std::size_t>> removed;  // [first, end), from the front
  std::vector<bool> staysInNext(next.size(), false);
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (stays[i]) {
      staysInNext[nextAt[i]] = true;
      continue;
    }
    if (!removed.empty() && removed.back().second == i) {
      removed.back().second = i + 1;
    } else {
      removed.emplace_back(i, i + 1);
    }
  }
  // The runs of items that come: those of `next` no item that stays holds.
  std::size_t inserted = 0;
  bool inRun = false;
  for (std::size_t i = 0; i < next.size(); ++i) {
    const bool comes = !staysInNext[i];
    if (comes && !inRun) ++inserted;
    inRun = comes;
  }
  if (removed.size() + inserted > kMaxRuns) {
    reset();
    return;
  }

  for (auto run = removed.rbegin(); run != removed.rend(); ++run) {
    beginRemoveRows({}, static_cast<int>(run->first), static_cast<int>(run->second) - 1);
    held.erase(held.begin() + static_cast<std::ptrdiff_t>(run->first),
               held.begin() + static_cast<std::ptrdiff_t>(run->second));
    endRemoveRows();
  }
  // Now every item held is in `next`, in its order: walk both, inserting the
  // runs that come and updating the items that changed.
  std::size_t at = 0;
  for (std::size_t i = 0; i < next.size();) {
    if (at < held.size() && sameKey(held[at], next[i])) {
      // Always taken: the item points into the inputs it was made from.
      const bool differs = !sameContent(held[at], *shownFrom, next[i]);
      held[at] = std::move(next[i]);
      if (differs) Q_EMIT dataChanged(index(static_cast<int>(at)), index(static_cast<int>(at)));
      ++at;
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < next.size() && (at >= held.size() || !sameKey(held[at], next[end]))) ++end;
    beginInsertRows({}, static_cast<int>(at), static_cast<int>(at + (end - i)) - 1);
    held.insert(held.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(next.begin() + i),
                std::make_move_iterator(next.begin() + end));
    endInsertRows();
    at += end - i;
    i = end;
  }
}

int OverviewListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

QHash<int, QByteArray> OverviewListModel::roleNames() const {
  return {{IsHeaderRole, "isHeader"},   {TitleRole, "title"},
          {SubtitleRole, "subtitle"},   {HostIDRole, "hostID"},
          {AgentIDRole, "agentID"},     {ShowsAttentionRole, "showsAttention"},
          {IdentifierRole, "identifier"}, {SubtitleMarksRole, "subtitleMarks"},
          {TitleMarksRole, "titleMarks"}};
}

QVariant OverviewListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= items_.size()) return {};
  const Item& item = items_[static_cast<std::size_t>(index.row())];
  const TolmOverviewIndex::Entry* entry = item.entry;
  switch (role) {
    case IsHeaderRole:
      return entry == nullptr;
    case TitleRole:
      return entry ? qs(ShownTextRules::shownThreadTitle(*source_->index->shown(*entry).title).withEllipsis())
                   : qs(item.headerTitle);
    case TitleMarksRole:
      return entry ? QVariant::fromValue(shownMarks(ShownTextRules::shownThreadTitle(*source_->index->shown(*entry).title)))
                   : QVariant::fromValue(QList<int>());
    case SubtitleRole:
      // Stripped from the preview when first shown; a character draws a
      // few of the marks stacked on it, the rest as one.
      return entry ? qs(ShownTextRules::stackedMarksShown(oneLine(source_->index->subtitle(*entry, &previews_))).text)
                   : QString();
    case SubtitleMarksRole:
      return entry ? QVariant::fromValue(shownMarks(
                         ShownTextRules::stackedMarksShown(oneLine(source_->index->subtitle(*entry, &previews_)))))
                   : QVariant::fromValue(QList<int>());
    case HostIDRole:
      return entry ? qs(entry->key().hostID) : QString();
    case AgentIDRole:
      return entry ? qs(entry->agentID()) : QString();
    case ShowsAttentionRole:
      return entry && source_->index->shown(*entry).showsAttention;
    case IdentifierRole:
      return entry ? qs("overview-" + entry->agentID()) : QString();
    default:
      return {};
  }
}

}  // namespace varn::ui::conversation
