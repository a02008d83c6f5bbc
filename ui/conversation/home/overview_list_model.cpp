#include "ui/conversation/home/overview_list_model.h"
#include "ui/conversation/view_tasks.h"

#include <QVariantMap>

#include <algorithm>

namespace varn::ui::conversation {

namespace {

// More separate runs of removed or inserted items than this reset the list:
// the list then makes only the delegates on screen again, where applying
// each run would cost a pass over the items.
constexpr std::size_t kMaxRuns = 32;

std::string rowKey(const TolmOverviewRow& row) { return "row\x1f" + row.agent.hostID + "\x1f" + row.agent.id; }

}  // namespace

OverviewListModel::OverviewListModel(QObject* parent) : QAbstractListModel(parent) {}

void OverviewListModel::setInputs(Inputs inputs) {
  // An unknown zone throws here, before anything shown changes.
  support::CalendarZone calendar(inputs.timeZone.empty() ? support::currentTimeZoneId() : inputs.timeZone);
  inputs_ = std::move(inputs);
  calendar_.emplace(std::move(calendar));
  refresh();
}

void OverviewListModel::setQuery(const QString& query) {
  if (query == query_) return;
  query_ = query;
  refresh();
}

QVariantList OverviewListModel::sections() const {
  QVariantList sections;
  for (const TolmOverviewSection& section : presented_) {
    QVariantList rows;
    for (const TolmOverviewRow& row : section.rows) {
      rows.push_back(QVariantMap{{"hostID", qs(row.agent.hostID)},
                                 {"agentID", qs(row.agent.id)},
                                 {"title", qs(row.agent.title)},
                                 {"subtitle", qs(row.subtitle)},
                                 {"showsAttention", row.showsAttention},
                                 {"identifier", qs("overview-" + row.agent.id)}});
    }
    sections.push_back(QVariantMap{{"title", qs(section.title)}, {"rows", rows}});
  }
  return sections;
}

void OverviewListModel::refresh() {
  if (!calendar_) return;
  presented_ = TolmOverviewPresentation::sections(inputs_.overviews, inputs_.agents, inputs_.hostNames,
                                                  inputs_.permissionConversationKeys, query_.toStdString(),
                                                  inputs_.now, *calendar_, &previews_);
  std::vector<Item> next;
  for (const TolmOverviewSection& section : presented_) {
    next.push_back(Item{"header\x1f" + section.title, true, section.title, {}, {}, {}, false});
    for (const TolmOverviewRow& row : section.rows) {
      next.push_back(
          Item{rowKey(row), false, row.agent.title, row.subtitle, row.agent.hostID, row.agent.id, row.showsAttention});
    }
  }
  present(std::move(next));
  Q_EMIT changed();
}

void OverviewListModel::present(std::vector<Item> next) {
  std::unordered_map<std::string_view, std::size_t> nextIndex;
  nextIndex.reserve(next.size());
  bool unique = true;
  for (std::size_t i = 0; i < next.size() && unique; ++i) unique = nextIndex.emplace(next[i].key, i).second;
  const auto reset = [&] {
    beginResetModel();
    items_ = std::move(next);
    endResetModel();
  };
  if (!unique || items_.empty() || next.empty()) {
    if (items_ != next) reset();
    return;
  }

  // The runs of items that go, and whether those that stay keep their order.
  std::vector<std::pair<std::size_t, std::size_t>> removed;  // [first, end), from the front
  std::size_t kept = 0;
  std::size_t lastIndex = 0;
  bool ordered = true;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const auto found = nextIndex.find(items_[i].key);
    if (found == nextIndex.end()) {
      if (!removed.empty() && removed.back().second == i) {
        removed.back().second = i + 1;
      } else {
        removed.emplace_back(i, i + 1);
      }
      continue;
    }
    if (kept > 0 && found->second <= lastIndex) ordered = false;
    lastIndex = found->second;
    ++kept;
  }
  // The runs of items that come: those of `next` the kept items do not hold.
  std::size_t inserted = 0;
  {
    bool inRun = false;
    std::unordered_set<std::string_view> staying;
    staying.reserve(kept);
    for (const Item& item : items_) {
      if (nextIndex.contains(item.key)) staying.insert(item.key);
    }
    for (const Item& item : next) {
      const bool comes = !staying.contains(item.key);
      if (comes && !inRun) ++inserted;
      inRun = comes;
    }
  }
  if (!ordered || removed.size() + inserted > kMaxRuns) {
    reset();
    return;
  }

  for (auto run = removed.rbegin(); run != removed.rend(); ++run) {
    beginRemoveRows({}, static_cast<int>(run->first), static_cast<int>(run->second) - 1);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(run->first),
                 items_.begin() + static_cast<std::ptrdiff_t>(run->second));
    endRemoveRows();
  }
  // Now every item held is in `next`, in its order: walk both, inserting the
  // runs that come and updating the items that changed.
  std::size_t at = 0;
  for (std::size_t i = 0; i < next.size();) {
    if (at < items_.size() && items_[at].key == next[i].key) {
      if (!(items_[at] == next[i])) {
        items_[at] = std::move(next[i]);
        Q_EMIT dataChanged(index(static_cast<int>(at)), index(static_cast<int>(at)));
      }
      ++at;
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < next.size() && (at >= items_.size() || items_[at].key != next[end].key)) ++end;
    beginInsertRows({}, static_cast<int>(at), static_cast<int>(at + (end - i)) - 1);
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(next.begin() + i),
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
          {IdentifierRole, "identifier"}};
}

QVariant OverviewListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= items_.size()) return {};
  const Item& item = items_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case IsHeaderRole:
      return item.isHeader;
    case TitleRole:
      return qs(item.title);
    case SubtitleRole:
      return qs(item.subtitle);
    case HostIDRole:
      return qs(item.hostID);
    case AgentIDRole:
      return qs(item.agentID);
    case ShowsAttentionRole:
      return item.showsAttention;
    case IdentifierRole:
      return item.isHeader ? QString() : qs("overview-" + item.agentID);
    default:
      return {};
  }
}

}  // namespace varn::ui::conversation
