#include "ui/conversation/home/overview_list_model.h"
#include "ui/conversation/view_tasks.h"

#include <QVariantMap>

namespace varn::ui::conversation {

OverviewListModel::OverviewListModel(QObject* parent) : QObject(parent) {}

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

void OverviewListModel::refresh() {
  if (!calendar_) return;
  presented_ = TolmOverviewPresentation::sections(inputs_.overviews, inputs_.agents, inputs_.hostNames,
                                                  inputs_.permissionConversationKeys, query_.toStdString(),
                                                  inputs_.now, *calendar_, &previews_);
  sections_.clear();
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
    sections_.push_back(QVariantMap{{"title", qs(section.title)}, {"rows", rows}});
  }
  Q_EMIT changed();
}

}  // namespace varn::ui::conversation
