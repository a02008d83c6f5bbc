#pragma once
// The owner of the home screen in the views host: what the home views take
// from their owner and what it does with their actions. It holds the host
// selection, the search (active, query, focus), the collapsed sections and
// projects, and the user's marks (pinned, unread, archived) over the
// fixture conversations, asks the fake host for full-text hits, and opens a
// conversation on the conversation screen or starts a new thread in a
// project folder on the new-thread screen. Main thread only.
//
// Its rows follow the thread store: each conversation's title, preview and
// latest activity are the store's overview of it, read again after every
// change written to the store (a read at a time, the changes that came
// meanwhile read together after it), so that a send and its reply move the
// conversation's rows (the overview's section and order, its place in its
// project: newest first) and change its preview. Until its first read has
// answered it shows the overviews the host read at load.
//
// Identifiers it hands to the views: "home.thread.<agent id>" for a thread
// row, "home.search.result.<agent id>" for a result, "home.project" as the
// project headers' prefix, "home.host.<host id>" and
// "home.host.<host id>.state" for the host strip.
//
// `list`: the home list's items (conversation::HomeListModel): the pinned
// section and the projects section with their rows, as much as is expanded.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "domain/tolm_change.h"
#include "session/session_records.h"
#include "support/clock.h"
#include "support/async_stream.h"
#include "support/task_handle.h"
#include "ui/conversation/home/home_list_model.h"

namespace varn::ui::conversation {
class OverviewListModel;
class SearchResultsModel;
}

namespace varn::ui::testing {

struct FixtureConversation;
class ViewsHost;

// What the owner reads of its host: the conversations, whether a permission
// request is answered, the full-text hits for a query and the language; the
// store's overviews and the changes written to it.
class HomeScreenSource {
 public:
  virtual ~HomeScreenSource() = default;
  // Each with the overview the host read at load.
  virtual const std::map<std::string, FixtureConversation>& conversations() const = 0;
  // The store's overview of every conversation, archived ones too, as it
  // holds them when it answers.
  virtual support::Task<std::vector<session::ConversationOverview>> overviews() = 0;
  // Every change of that host's conversations written to the store from
  // now on.
  virtual support::AsyncStream<domain::TolmChange> changes(const std::string& hostID) = 0;
  virtual bool answered(const std::string& requestID) const = 0;
  struct Hit {
    std::string agentID;
    std::string snippet;
  };
  virtual std::vector<Hit> search(const std::string& query) = 0;
  virtual std::string language() const = 0;
  // What the owner's reads are spaced by: the system's clock unless the
  // source has one of its own.
  virtual support::Clock& clock() { return *support::systemClock(); }
  // Where the overview's previews are made ahead of a search; none: as a
  // query first reads them.
  virtual std::optional<support::Executor> background() { return std::nullopt; }
};

class HomeScreenOwner : public QObject {
  Q_OBJECT
 public:
  // The least time between two reads of the store's overviews.
  static constexpr std::chrono::milliseconds readInterval{250};

 private:
  Q_PROPERTY(QVariantList hosts READ hosts CONSTANT)
  Q_PROPERTY(QVariant selectedHost READ selectedHost NOTIFY changed)
  Q_PROPERTY(bool searchActive READ searchActive NOTIFY changed)
  Q_PROPERTY(QString query READ query NOTIFY changed)
  Q_PROPERTY(bool searchFocused READ searchFocused NOTIFY changed)
  Q_PROPERTY(bool searchFailed READ searchFailed NOTIFY changed)
  Q_PROPERTY(QObject* searchRows READ searchRows CONSTANT)
  Q_PROPERTY(bool pinnedCollapsed READ pinnedCollapsed NOTIFY changed)
  Q_PROPERTY(bool projectsCollapsed READ projectsCollapsed NOTIFY changed)
  // Whether an agent of the list is at work (a thread row shows its running
  // ring): what the screen's live dot marks.
  Q_PROPERTY(bool working READ working NOTIFY changed)
  Q_PROPERTY(QObject* list READ list CONSTANT)
  Q_PROPERTY(QObject* overview READ overview CONSTANT)

 public:
  // `open` shows a fixture conversation by name; `startThread` the
  // new-thread screen on a host and project folder.
  HomeScreenOwner(ViewsHost& host, std::function<void(const std::string& conversation)> open,
                  std::function<void(const std::string& hostID, const std::string& project)> startThread,
                  QObject* parent = nullptr);
  // Over `source`, its reads and the changes it follows run on `main`, the
  // interface thread's executor.
  HomeScreenOwner(std::unique_ptr<HomeScreenSource> source, support::Executor main,
                  std::function<void(const std::string& conversation)> open,
                  std::function<void(const std::string& hostID, const std::string& project)> startThread,
                  QObject* parent = nullptr);
  ~HomeScreenOwner() override;

  QVariantList hosts() const { return hosts_; }
  QVariant selectedHost() const;
  bool searchActive() const { return searchActive_; }
  QString query() const { return query_; }
  bool searchFocused() const { return searchFocused_; }
  bool searchFailed() const { return false; }  // the fake host's search always answers
  // The search's results (conversation::SearchResultsModel).
  QObject* searchRows() const;
  bool pinnedCollapsed() const { return pinnedCollapsed_; }
  bool projectsCollapsed() const { return projectsCollapsed_; }
  bool working() const { return working_; }
  QObject* list() const;
  QObject* overview() const;
  // Every thread row in scope, pinned first then by project, whether or not
  // its section or project is collapsed, with the host of its conversation
  // (two hosts may each have an agent of one id).
  struct ThreadRow {
    std::string_view hostID;
    conversation::HomeListModel::Item item;
  };
  std::vector<ThreadRow> threadRows() const;

  // The lists' width beside the overview in a screen that wide: the
  // sidebar's (72 % of it, at most 320), so that their titles stay whole.
  Q_INVOKABLE double listsWidth(double screenWidth) const;
  Q_INVOKABLE void selectHost(const QVariant& id);
  Q_INVOKABLE void tapSearch();
  Q_INVOKABLE void editQuery(const QString& text);
  Q_INVOKABLE void setSearchFocused(bool focused);
  Q_INVOKABLE void clearSearch();
  Q_INVOKABLE void retrySearch();
  // A thread row's or a result's tap.
  Q_INVOKABLE void open(const QString& agentID);
  Q_INVOKABLE void togglePinnedSection();
  Q_INVOKABLE void toggleProjectsSection();
  Q_INVOKABLE void toggleProject(int index);
  // A project header's new-thread button: a thread on the selected host, or
  // else on the host of the folder's first thread. False when no project
  // header of that index is on screen.
  Q_INVOKABLE bool newThread(int index);
  Q_INVOKABLE void togglePin(const QString& agentID);
  Q_INVOKABLE void toggleUnread(const QString& agentID);
  Q_INVOKABLE void archive(const QString& agentID);

  // Whether the conversation can be tapped now: a result of the active
  // search, or a row of an expanded section and project.
  bool shows(const std::string& agentID) const;
  int resultCount() const;
  // Whether the rows are the store's: its first read has answered.
  bool readStore() const { return readStore_; }

 Q_SIGNALS:
  void changed();

 private:
  struct Entry;
  const Entry* entry(const std::string& agentID) const;
  std::optional<std::size_t> indexOf(std::string_view agentID) const;
  bool inScope(const Entry& entry) const;
  conversation::HomeListModel::Item rowOf(const Entry& entry, bool inPinnedSection) const;
  std::vector<std::string> projectNames() const;
  // The home list's items; every thread row in scope when `everyRow`, else
  // as far as the sections and projects are expanded.
  // The list's items; with `hosts`, the host of each thread row's entry.
  std::vector<conversation::HomeListModel::Item> listItems(bool everyRow,
                                                           std::vector<std::string_view>* hosts = nullptr) const;
  // `typedOn`: the query alone changed since the last search. The host is
  // asked again when `askHost` or the query is not the one it answered.
  void search(bool typedOn = false, bool askHost = false);
  void refreshOverview();
  void refreshList();
  // The list made again, then `changed`: what a change of the rows, the
  // scope or the folding does (a change of the search alone leaves the list).
  void listChanged();
  // Whether the conversation's agent is at work, as the store lists it.
  static bool runs(const Entry& entry);
  // The store wrote a change: its overviews are read again.
  void storeChanged();
  static support::Task<void> follow(QPointer<HomeScreenOwner> self, support::AsyncStream<domain::TolmChange> changes);
  static support::Task<void> read(QPointer<HomeScreenOwner> self);
  // The rows made from the store's overviews; nothing done when each
  // entry's shows as it does.
  void takeOverviews(std::vector<session::ConversationOverview> lines);
  // `order_` newest first.
  void sortOrder();

  std::unique_ptr<HomeScreenSource> source_;
  support::Executor main_;
  std::function<void(const std::string&)> open_;
  std::function<void(const std::string&, const std::string&)> startThread_;
  std::vector<Entry> entries_;
  // The entries by agent id (the first of an id two hosts share), and in
  // the order the rows stand: the latest activity first.
  mutable std::unordered_map<std::string_view, std::size_t> byAgent_;
  std::vector<std::size_t> order_;
  std::vector<std::size_t> rankOf_;  // each entry's place in `order_`
  // What a result row reads of each entry, by its place in `order_`, so
  // that the search reads them in order.
  struct Ranked {
    std::string_view agentID;
    std::string_view title;
  };
  std::vector<Ranked> ranked_;
  // The places in `order_` of the entries whose title the last search's
  // query was found in, where it was first found in each, and that query
  // folded; the places of those the host's search found for it.
  std::vector<std::size_t> titled_;
  std::vector<std::size_t> titledAt_;
  std::optional<std::string> titledFold_;
  std::vector<std::size_t> found_;
  // The query the host's hits were asked for last, and those hits.
  std::optional<std::string> hitsQuery_;
  std::vector<HomeScreenSource::Hit> hits_;
  bool anyTitleShared_ = false;  // once the entries are marked
  // Each entry's title as the search folds it, made at the first search
  // that reads it (where in `foldedTitles_`, and how long), the folded
  // titles one after another in the order they were made, so that a
  // keystroke reads them as they lie.
  static constexpr std::size_t kUnfolded = static_cast<std::size_t>(-1);
  std::vector<std::pair<std::size_t, std::size_t>> foldedTitleAt_;
  std::string foldedTitles_;
  // The store's overviews the entries show, as last read.
  std::vector<session::ConversationOverview> lines_;
  std::vector<support::ScopedTask<void>> following_;  // one a host
  support::ScopedTask<void> readTask_;
  bool reading_ = false;
  std::optional<support::Instant> lastRead_;  // when the last read began
  bool readAgain_ = false;
  bool readStore_ = false;
  bool working_ = false;
  std::vector<std::string> hostIDs_;        // every entry's host, sorted
  QVariantList hosts_;                      // the host strip's items
  std::vector<std::string_view> projects_;  // every entry's project, sorted
  std::optional<std::string> selectedHost_;
  bool searchActive_ = false;
  QString query_;
  bool searchFocused_ = false;
  bool pinnedCollapsed_ = false;
  bool projectsCollapsed_ = false;
  std::set<std::string, std::less<>> collapsedProjects_;
  std::unique_ptr<conversation::OverviewListModel> overview_;
  std::unique_ptr<conversation::HomeListModel> list_;
  std::unique_ptr<conversation::SearchResultsModel> results_;
};

}  // namespace varn::ui::testing
