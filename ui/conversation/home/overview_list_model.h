#pragma once
// The view model of the overview list: the owner's conversation overviews,
// agents, host names and waiting permissions, and the search query, turned
// into the "Today" and "Previous" sections (overview_presentation.h) for the
// list to draw. The stripped previews are kept between queries, so a
// keystroke costs the filter, not the Markdown. Main thread only.
//
// `sections`: [{title, rows: [{hostID, agentID, title, subtitle,
// showsAttention, identifier}]}]; a row's identifier is "overview-" and its
// agent id.

#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "domain/agent_summary.h"
#include "domain/conversation_key.h"
#include "session/session_records.h"
#include "support/date.h"
#include "support/locale_date.h"
#include "ui/conversation/home/overview_presentation.h"

namespace varn::ui::conversation {

class OverviewListModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
  Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)

 public:
  struct Inputs {
    std::vector<session::ConversationOverview> overviews;
    std::vector<domain::AgentSummary> agents;
    std::unordered_map<std::string, std::string> hostNames;
    std::unordered_set<domain::ConversationKey> permissionConversationKeys;
    support::Date now;
    std::string timeZone;  // the calendar's; empty: the system's
  };

  explicit OverviewListModel(QObject* parent = nullptr);

  // Throws `support::Error` for an unknown time zone, leaving the list as it
  // was.
  void setInputs(Inputs inputs);
  QString query() const { return query_; }
  void setQuery(const QString& query);
  QVariantList sections() const { return sections_; }
  const std::vector<TolmOverviewSection>& presented() const { return presented_; }

 Q_SIGNALS:
  void changed();

 private:
  void refresh();

  Inputs inputs_;
  std::optional<support::CalendarZone> calendar_;
  QString query_;
  StrippedPreviewCache previews_;
  std::vector<TolmOverviewSection> presented_;
  QVariantList sections_;
};

}  // namespace varn::ui::conversation
