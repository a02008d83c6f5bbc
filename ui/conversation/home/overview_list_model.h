#pragma once
// The view model of the overview list: the owner's conversation overviews,
// agents, host names and waiting permissions, and the search query, turned
// into the "Today" and "Previous" sections (overview_presentation.h) for the
// list to draw. The stripped previews are kept between queries, so a
// keystroke costs the filter, not the Markdown; a row's agent, host and
// preview are looked up when the list first asks for its data, so a new
// list's first frame does that for the rows it shows. Main thread only.
//
// As a list model it holds one item per section header and per row, keyed by
// the header's title or the row's conversation: a change that removes or
// adds a few items, changes a few rows in place or moves a few (the most
// that keep their order stay, the others go and come where they now
// stand), reaches the list as those removals, insertions and changes, so
// the rows that stay keep their delegates. A query typed on or taken back,
// which keeps or brings back items all over the list, reaches it through
// its window (shown_window_changes.h): each run within the list's leading
// rows on its own, those beyond them as one removal and one insertion;
// another change of many scattered items resets the list. The list makes delegates for the
// items near its viewport only.
//
// Roles: `isHeader`, `title`, `subtitle`, `hostID`, `agentID`,
// `showsAttention`, `identifier` ("overview-" and the agent id; empty for a
// header). A row draws its title and its subtitle on a line each, elided at
// whatever width it has: the subtitle comes on one line (`oneLine`), so that
// its elision is the width's alone, never a later line's.
//
// `sections`: [{title, rows: [{hostID, agentID, title, subtitle,
// showsAttention, identifier}]}], made when read.

#include <QAbstractListModel>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "domain/agent_summary.h"
#include "domain/conversation_key.h"
#include "session/session_records.h"
#include "support/date.h"
#include "support/locale_date.h"
#include "support/task.h"
#include "support/task_handle.h"
#include "ui/conversation/home/overview_presentation.h"
#include "ui/conversation/home/shown_window_changes.h"

namespace varn::ui::conversation {

class OverviewListModel : public WindowedListModel {
  Q_OBJECT
  Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
  Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)

 public:
  enum Role {
    IsHeaderRole = Qt::UserRole + 1,
    TitleRole,
    SubtitleRole,
    HostIDRole,
    AgentIDRole,
    ShowsAttentionRole,
    IdentifierRole,
    SubtitleMarksRole,  // the subtitle's marks: its piles of stacked marks folded (shown_marks.h)
    TitleMarksRole,     // the title's marks (ShownTextRules::shownThreadTitle)
  };

  struct Inputs {
    std::vector<session::ConversationOverview> overviews;
    // Overviews the caller keeps, listed after `overviews` and not copied:
    // each stays alive and unchanged while the model holds it, up to the end
    // of the `setInputs` that hands over others.
    std::vector<const session::ConversationOverview*> keptOverviews;
    std::vector<domain::AgentSummary> agents;
    std::unordered_map<std::string, std::string> hostNames;
    std::unordered_set<domain::ConversationKey> permissionConversationKeys;
    support::Date now;
    std::string timeZone;  // the calendar's; empty: the system's
  };

  // One item of the list: a section's header or a row of the index.
  // Keyed by the header's title or the row's conversation.
  struct Item {
    std::string_view headerTitle;                     // for a header
    const TolmOverviewIndex::Entry* entry = nullptr;  // none for a header
  };

  explicit OverviewListModel(QObject* parent = nullptr);

  // Throws `support::Error` for an unknown time zone, leaving the list as it
  // was.
  void setInputs(Inputs inputs);
  QString query() const { return query_; }
  void setQuery(const QString& query);
  // The previews a search reads (stripped and folded) made on `background`
  // for the inputs as they come, ahead of the first query: each set of
  // inputs whose previews are not kept yet sends those there, one batch at
  // a time, and `main` takes them back. Without it a query makes each
  // preview it reads when it first reads it.
  void prepareOn(support::Executor main, support::Executor background);
  // Whether a batch is being made.
  bool preparingPreviews() const { return preparingNow_; }
  QVariantList sections() const;
  std::vector<TolmOverviewSection> presented() const;

  // `text` on one line: each run of line breaks (line feeds, carriage
  // returns, vertical tabs, form feeds, U+0085, U+2028, U+2029), with the
  // blanks beside it, one space, or nothing at the text's start or end.
  static std::string oneLine(std::string_view text);
  // Of the places `at` (`none`: no place), the most that rise in order, as
  // flags by position: the rows that can stay while the others move.
  static std::vector<bool> longestInOrder(const std::vector<std::size_t>& at, std::size_t none);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 Q_SIGNALS:
  void changed();

 private:
  // The inputs and their index, replaced together.
  struct Source {
    Inputs inputs;
    std::unique_ptr<TolmOverviewIndex> index;
  };
  // `shownFrom`: the index the items held were made from.
  void refresh(const TolmOverviewIndex* shownFrom);
  void present(std::vector<Item> next, const TolmOverviewIndex* shownFrom);
  // `present` where the items held and `next` come from the index held and
  // one holds the other in order; false, nothing done, otherwise.
  bool presentFromTheSameIndex(std::vector<Item>& next);
  // `a` of `from` against `b` of the index held now.
  bool sameContent(const Item& a, const TolmOverviewIndex& from, const Item& b) const;

  void preparePreviews();
  static support::Task<void> prepare(QPointer<OverviewListModel> self, std::vector<std::string> texts,
                                     support::Executor background);

  std::unique_ptr<Source> source_;
  std::optional<support::Executor> main_;
  std::optional<support::Executor> background_;
  bool preparingNow_ = false;
  support::ScopedTask<void> preparing_;
  std::optional<support::CalendarZone> calendar_;
  QString query_;
  mutable StrippedPreviewCache previews_;
  std::vector<std::size_t> kept_;  // the index's entries shown
  std::vector<TolmOverviewIndex::Found> found_;  // where each holds the query
  // The query `kept_` holds the matches of, while the index is the one they
  // were matched in: a query that narrows it looks at `kept_` alone.
  std::optional<std::string> keptQuery_;
  ChangingRows<Item> items_;
};

}  // namespace varn::ui::conversation
