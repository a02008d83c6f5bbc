#include "ui/testing/home_screen_owner.h"

#include <QVariantMap>

#include <algorithm>
#include <exception>
#include <iterator>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "domain/conversation_key.h"
#include "session/session_records.h"
#include "session/sqlite_session_store.h"
#include "ui/testing/host_thread_store.h"
#include "ui/conversation/home/home_search.h"
#include "ui/conversation/home/overview_list_model.h"
#include "ui/conversation/home/search_results_model.h"
#include "ui/conversation/text_containment.h"
#include "ui/testing/fake_host.h"
#include "ui/theme/theme_tokens.h"
#include "ui/testing/fixture_conversations.h"
#include "ui/testing/views_host.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::testing {

namespace {

// The views host as the owner's source.
class ViewsHostSource : public HomeScreenSource {
 public:
  explicit ViewsHostSource(ViewsHost& host) : host_(host) {}
  const std::map<std::string, FixtureConversation>& conversations() const override { return host_.conversations(); }
  bool answered(const std::string& requestID) const override { return host_.fakeHost().answered(requestID); }
  std::vector<Hit> search(const std::string& query) override {
    std::vector<Hit> hits;
    for (FakeHost::SearchHit& hit : host_.fakeHost().search(query, host_.conversations())) {
      hits.push_back({std::move(hit.agentID), std::move(hit.snippet)});
    }
    return hits;
  }
  std::string language() const override { return host_.options().language; }
  support::Clock& clock() override { return *host_.tasks().clock; }
  std::optional<support::Executor> background() override { return host_.tasks().background; }
  support::Task<std::vector<session::ConversationOverview>> overviews() override {
    session::SessionFilter every;
    every.archivedFilter = session::ArchivedFilter::includeArchived;
    return host_.threadStore().store()->overviews(every);
  }
  support::AsyncStream<domain::TolmChange> changes(const std::string& hostID) override {
    return host_.threadStore().changes(hostID);
  }

 private:
  ViewsHost& host_;
};

}  // namespace

// A conversation's facts as its source holds them, its overview as the store
// answered it last, and the user's marks.
struct HomeScreenOwner::Entry {
  const FixtureConversation* conversation = nullptr;
  // Where the owner keeps it (`lines_`), or the one the host read at load.
  const session::ConversationOverview* overview = nullptr;
  std::size_t projectRank = 0;  // of its project among every entry's projects, by name
  bool pinned = false;
  bool unread = false;
  bool archived = false;
  // Whether a conversation of another host has the same title, composed:
  // only such a result can show its host name. Known for every entry or for
  // none, made at the first search that reads it.
  mutable std::optional<bool> titleShared;

  const std::string& name() const { return conversation->name; }  // the fixture's
  const std::string& agentID() const { return conversation->agentID; }
  const std::string& hostID() const { return conversation->hostID; }
  const std::string& project() const { return conversation->project; }
  const std::string& title() const { return overview->title; }
};

HomeScreenOwner::HomeScreenOwner(ViewsHost& host, std::function<void(const std::string&)> open,
                                 std::function<void(const std::string&, const std::string&)> startThread,
                                 QObject* parent)
    : HomeScreenOwner(std::make_unique<ViewsHostSource>(host), host.tasks().main, std::move(open),
                      std::move(startThread), parent) {}

HomeScreenOwner::HomeScreenOwner(std::unique_ptr<HomeScreenSource> source, support::Executor main,
                                 std::function<void(const std::string&)> open,
                                 std::function<void(const std::string&, const std::string&)> startThread,
                                 QObject* parent)
    : QObject(parent),
      source_(std::move(source)),
      main_(std::move(main)),
      open_(std::move(open)),
      startThread_(std::move(startThread)),
      overview_(std::make_unique<conversation::OverviewListModel>()),
      list_(std::make_unique<conversation::HomeListModel>()),
      results_(std::make_unique<conversation::SearchResultsModel>()) {
  // The previews a search reads, made on the source's background, if any.
  if (const std::optional<support::Executor> background = source_->background()) {
    overview_->prepareOn(main_, *background);
  }
  entries_.reserve(source_->conversations().size());
  // The hosts and projects, each keyed once by a view of its name; the few
  // distinct ones are sorted after.
  std::unordered_set<std::string_view> hostIDs;
  std::unordered_map<std::string_view, std::size_t> projectSeen;  // name: the order first seen
  for (const auto& [name, conversation] : source_->conversations()) {
    const std::size_t seen = projectSeen.try_emplace(conversation.project, projectSeen.size()).first->second;
    entries_.push_back(
        Entry{&conversation, &conversation.overview, seen, conversation.pinned, conversation.unread, false, {}});
    hostIDs.insert(conversation.hostID);
  }
  hostIDs_.assign(hostIDs.begin(), hostIDs.end());
  std::sort(hostIDs_.begin(), hostIDs_.end());
  for (const std::string& id : hostIDs_) {
    // The fake host is every fixture host's peer: all are online.
    hosts_.push_back(QVariantMap{{"id", qs(id)},
                                 {"title", qs(id)},
                                 {"state", QStringLiteral("online")},
                                 {"accessibilityID", qs("home.host." + id)},
                                 {"stateAccessibilityID", qs("home.host." + id + ".state")},
                                 {"hint", QString()},
                                 {"disabled", false}});
  }
  projects_.resize(projectSeen.size());
  for (const auto& [name, seen] : projectSeen) projects_[seen] = name;
  std::vector<std::size_t> rankOf(projects_.size());  // by the order first seen
  for (std::size_t i = 0; i < rankOf.size(); ++i) rankOf[i] = i;
  std::sort(rankOf.begin(), rankOf.end(), [&](std::size_t a, std::size_t b) { return projects_[a] < projects_[b]; });
  std::vector<std::size_t> seenToRank(rankOf.size());
  for (std::size_t rank = 0; rank < rankOf.size(); ++rank) seenToRank[rankOf[rank]] = rank;
  std::sort(projects_.begin(), projects_.end());
  for (Entry& e : entries_) e.projectRank = seenToRank[e.projectRank];
  order_.resize(entries_.size());
  sortOrder();
  refreshOverview();
  refreshList();
  // Each host's changes followed from now on, then the store read: no
  // change between the read and the following goes unseen.
  const QPointer<HomeScreenOwner> self(this);
  for (const std::string& id : hostIDs_) {
    following_.emplace_back(support::spawn(main_, follow(self, source_->changes(id))));
  }
  storeChanged();
}

HomeScreenOwner::~HomeScreenOwner() = default;

QObject* HomeScreenOwner::overview() const { return overview_.get(); }

QObject* HomeScreenOwner::list() const { return list_.get(); }

QObject* HomeScreenOwner::searchRows() const { return results_.get(); }

int HomeScreenOwner::resultCount() const { return results_->rowCount(); }

const HomeScreenOwner::Entry* HomeScreenOwner::entry(const std::string& agentID) const {
  const std::optional<std::size_t> at = indexOf(agentID);
  return at ? &entries_[*at] : nullptr;
}

std::optional<std::size_t> HomeScreenOwner::indexOf(std::string_view agentID) const {
  if (byAgent_.empty() && !entries_.empty()) {
    // Keyed when first asked, so that the screen's first frame does not.
    byAgent_.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) byAgent_.try_emplace(entries_[i].agentID(), i);
  }
  const auto found = byAgent_.find(agentID);
  return found == byAgent_.end() ? std::nullopt : std::optional(found->second);
}

bool HomeScreenOwner::inScope(const Entry& entry) const {
  return !entry.archived && (!selectedHost_ || entry.hostID() == *selectedHost_);
}

void HomeScreenOwner::storeChanged() {
  if (reading_) {
    readAgain_ = true;  // read once the read on its way has answered
    return;
  }
  reading_ = true;
  readTask_ = support::ScopedTask<void>(support::spawn(main_, read(QPointer<HomeScreenOwner>(this))));
}

support::Task<void> HomeScreenOwner::follow(QPointer<HomeScreenOwner> self,
                                            support::AsyncStream<domain::TolmChange> changes) {
  while (std::optional<domain::TolmChange> change = co_await changes.next()) {
    if (!self) co_return;
    self->storeChanged();
  }
  co_return;
}

support::Task<void> HomeScreenOwner::read(QPointer<HomeScreenOwner> self) {
  support::Clock& clock = self->source_->clock();
  do {
    if (!self) co_return;
    if (self->lastRead_) {
      // Changes that come within the interval wait for its end, together.
      const support::Instant due = support::addSaturating(*self->lastRead_, readInterval);
      if (clock.monotonicNow() < due) co_await clock.sleepUntil(due);
      if (!self) co_return;
    }
    self->lastRead_ = clock.monotonicNow();
    self->readAgain_ = false;
    support::Task<std::vector<session::ConversationOverview>> reading = self->source_->overviews();
    std::optional<std::vector<session::ConversationOverview>> lines;
    try {
      lines = co_await std::move(reading);
    } catch (const std::exception&) {
      // A failed read leaves the rows as they were; the next change reads again.
    }
    if (!self) co_return;
    if (lines) self->takeOverviews(std::move(*lines));
  } while (self->readAgain_);
  self->reading_ = false;
  co_return;
}

void HomeScreenOwner::sortOrder() {
  // Newest first, a conversation without a message last, ties in the
  // fixtures' order.
  std::vector<std::pair<double, std::size_t>> keys(entries_.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto& when = entries_[i].overview->lastActivityAt;
    keys[i] = {when ? -when->secondsSince2001 : std::numeric_limits<double>::infinity(), i};
  }
  std::sort(keys.begin(), keys.end());
  rankOf_.resize(keys.size());
  ranked_.resize(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Entry& e = entries_[keys[i].second];
    order_[i] = keys[i].second;
    rankOf_[keys[i].second] = i;
    ranked_[i] = {e.agentID(), e.title()};
  }
}

namespace {

// Whether the two show alike in the rows and the overview.
bool showsAlike(const session::ConversationOverview& a, const session::ConversationOverview& b) {
  return a.title == b.title && a.status == b.status && a.lastActivityAt == b.lastActivityAt &&
         a.lastMessagePreview == b.lastMessagePreview;
}

}  // namespace

void HomeScreenOwner::takeOverviews(std::vector<session::ConversationOverview> lines) {
  std::unordered_map<domain::ConversationKey, const session::ConversationOverview*> byKey;
  byKey.reserve(lines.size());
  for (const session::ConversationOverview& line : lines) byKey.try_emplace(line.key, &line);
  // Each entry's overview now; one the store no longer lists shows as the
  // host read it at load.
  std::vector<const session::ConversationOverview*> now(entries_.size());
  bool alike = readStore_;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    const auto found = byKey.find({e.hostID(), e.agentID()});
    now[i] = found == byKey.end() ? &e.conversation->overview : found->second;
    alike = alike && showsAlike(*now[i], *e.overview);
  }
  // The overviews shown stay, and so does everything made of them.
  if (alike) return;
  bool retitled = false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    if (now[i]->title != e.title()) retitled = true;
    e.overview = now[i];
  }
  if (retitled) {
    for (Entry& e : entries_) e.titleShared.reset();
    foldedTitles_.clear();
    foldedTitleAt_.clear();
  }
  // The lines shown until now stay until the lists have taken these: their
  // items point into them.
  const std::vector<session::ConversationOverview> shown = std::exchange(lines_, std::move(lines));
  readStore_ = true;
  sortOrder();
  if (searchActive_) search();
  refreshOverview();
  const bool wasWorking = working_;
  refreshList();
  // The owner's own properties change only with what works.
  if (working_ != wasWorking) Q_EMIT changed();
}

QVariant HomeScreenOwner::selectedHost() const { return selectedHost_ ? QVariant(qs(*selectedHost_)) : QVariant(); }

conversation::HomeListModel::Item HomeScreenOwner::rowOf(const Entry& e, bool inPinnedSection) const {
  conversation::HomeListModel::Item row;
  row.kind = conversation::HomeListModel::Kind::thread;
  row.title = e.title();
  row.agentID = e.agentID();
  row.inPinnedSection = inPinnedSection;
  row.showsRunningIndicator = runs(e);
  row.showsAttentionDot = std::any_of(e.conversation->permissions.begin(), e.conversation->permissions.end(),
                                      [&](const auto& request) { return !source_->answered(request.id); });
  row.entryIsPinned = e.pinned;
  row.entryIsArchived = e.archived;
  row.isMarkedUnread = e.unread;
  return row;
}

std::vector<std::string> HomeScreenOwner::projectNames() const {
  std::vector<bool> shown(projects_.size());
  for (const Entry& e : entries_) {
    if (!e.pinned && inScope(e)) shown[e.projectRank] = true;
  }
  std::vector<std::string> names;
  for (std::size_t rank = 0; rank < projects_.size(); ++rank) {
    if (shown[rank]) names.emplace_back(projects_[rank]);
  }
  return names;
}

std::vector<conversation::HomeListModel::Item> HomeScreenOwner::listItems(bool everyRow,
                                                                          std::vector<std::string_view>* hosts) const {
  using Item = conversation::HomeListModel::Item;
  using Kind = conversation::HomeListModel::Kind;
  std::vector<Item> items;
  items.reserve(entries_.size() + 2);
  const auto thread = [&](const Entry& e, bool inPinnedSection) {
    items.push_back(rowOf(e, inPinnedSection));
    if (hosts) hosts->push_back(e.hostID());
  };
  const auto header = [&](Kind kind, bool collapsed) {
    if (everyRow) return;
    Item item;
    item.kind = kind;
    item.collapsed = collapsed;
    items.push_back(std::move(item));
  };
  header(Kind::pinnedHeader, pinnedCollapsed_);
  // Each project's rows in one vector, the projects by name: `first[rank]`
  // is where that project's rows begin.
  std::vector<std::size_t> first(projects_.size() + 1);
  for (const std::size_t i : order_) {
    const Entry& e = entries_[i];
    if (!inScope(e)) continue;
    if (!e.pinned) {
      ++first[e.projectRank + 1];
    } else if (everyRow || !pinnedCollapsed_) {
      thread(e, true);
    }
  }
  header(Kind::projectsHeader, projectsCollapsed_);
  if (projectsCollapsed_ && !everyRow) return items;
  for (std::size_t rank = 1; rank < first.size(); ++rank) first[rank] += first[rank - 1];
  std::vector<const Entry*> rows(first.back());
  std::vector<std::size_t> next(first.begin(), first.end() - 1);
  for (const std::size_t i : order_) {
    const Entry& e = entries_[i];
    if (!e.pinned && inScope(e)) rows[next[e.projectRank]++] = &e;
  }
  int index = 0;
  for (std::size_t rank = 0; rank < projects_.size(); ++rank) {
    if (first[rank] == first[rank + 1]) continue;  // none in scope
    const bool collapsed = collapsedProjects_.contains(projects_[rank]);
    if (!everyRow) {
      Item item;
      item.kind = Kind::project;
      item.title = projects_[rank];
      item.projectIndex = index;
      item.collapsed = collapsed;
      items.push_back(std::move(item));
    }
    ++index;
    if (collapsed && !everyRow) continue;
    for (std::size_t at = first[rank]; at < first[rank + 1]; ++at) thread(*rows[at], false);
  }
  return items;
}

std::vector<HomeScreenOwner::ThreadRow> HomeScreenOwner::threadRows() const {
  std::vector<std::string_view> hosts;
  std::vector<conversation::HomeListModel::Item> items = listItems(true, &hosts);
  std::vector<ThreadRow> rows;
  rows.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) rows.push_back({hosts[i], std::move(items[i])});
  return rows;
}

bool HomeScreenOwner::runs(const Entry& e) { return e.overview->status == domain::AgentStatus::working; }

void HomeScreenOwner::refreshList() {
  list_->setItems(listItems(false));
  working_ = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return inScope(e) && runs(e); });
}

void HomeScreenOwner::listChanged() {
  refreshList();
  Q_EMIT changed();
}

double HomeScreenOwner::listsWidth(double screenWidth) const { return tokens::sidebarWidth(screenWidth); }

void HomeScreenOwner::selectHost(const QVariant& id) {
  const std::string chosen = id.toString().toStdString();
  // A second tap on the selected host shows every host again.
  if (selectedHost_ == chosen) {
    selectedHost_.reset();
  } else {
    selectedHost_ = chosen;
  }
  if (searchActive_) search();
  listChanged();
}

void HomeScreenOwner::tapSearch() {
  searchActive_ = true;
  searchFocused_ = true;
  search(false, true);
  Q_EMIT changed();
}

void HomeScreenOwner::editQuery(const QString& text) {
  if (text == query_) return;
  query_ = text;
  overview_->setQuery(query_);
  if (searchActive_) search(true);
  Q_EMIT changed();
}

void HomeScreenOwner::setSearchFocused(bool focused) {
  if (focused == searchFocused_) return;
  searchFocused_ = focused;
  Q_EMIT changed();
}

void HomeScreenOwner::clearSearch() {
  // Clearing empties the query and ends the search.
  query_.clear();
  overview_->setQuery(query_);
  searchActive_ = false;
  searchFocused_ = false;
  results_->setRows({});
  titledFold_.reset();
  hitsQuery_.reset();
  hits_.clear();
  Q_EMIT changed();
}

void HomeScreenOwner::retrySearch() {
  search(false, true);
  Q_EMIT changed();
}

namespace {

// Marks each of `entries` with whether another host's entry has its title,
// composed.
// Whether any title is shared.
template <class Entries>
bool markSharedTitles(const Entries& entries) {
  std::unordered_map<std::string, std::pair<const std::string*, bool>> byTitle;  // the first host, another's
  byTitle.reserve(entries.size());
  std::vector<const std::pair<const std::string*, bool>*> groupOf;
  groupOf.reserve(entries.size());
  for (const auto& e : entries) {
    auto& group = byTitle.try_emplace(conversation::composedText(e.title()), &e.hostID(), false).first->second;
    if (*group.first != e.hostID()) group.second = true;
    groupOf.push_back(&group);
  }
  bool any = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].titleShared = groupOf[i]->second;
    any = any || groupOf[i]->second;
  }
  return any;
}

}  // namespace

void HomeScreenOwner::search(bool typedOn, bool askHost) {
  // Each conversation by its entry, its title where the entry keeps it and
  // folded once: a keystroke folds the query alone. A query typed on from
  // the last one looks only at the titles that one found, in the same order
  // and scope, from where it found it when typed on at its end.
  const std::string language = source_->language();
  const std::string query = query_.toStdString();
  std::string folded = conversation::LocalizedStandardQuery::fold(query, language);
  const bool narrowed = typedOn && titledFold_ && folded.find(*titledFold_) != std::string::npos;
  const bool resumes = narrowed && folded.starts_with(*titledFold_);
  // The ranks of the entries whose title holds the query, and where, each
  // written where the one it comes from lay or before, so that a keystroke
  // reuses the vectors the last one filled.
  const std::size_t titledBefore = titled_.size();
  if (!narrowed) {
    titled_.resize(order_.size());
    titledAt_.resize(order_.size());
  }
  if (foldedTitleAt_.empty()) foldedTitleAt_.assign(entries_.size(), {kUnfolded, 0});
  std::size_t out = 0;
  // A query typed on at its end holds the last one's fold where that one
  // was found.
  const std::size_t known = resumes ? titledFold_->size() : 0;
  // Until the vectors hold this query's titles, none narrows from them.
  titledFold_.reset();
  const auto look = [&](std::size_t rank, std::size_t from) {
    auto& [first, size] = foldedTitleAt_[order_[rank]];
    if (first == kUnfolded) {
      first = foldedTitles_.size();
      foldedTitles_ += conversation::LocalizedStandardQuery::fold(ranked_[rank].title, language);
      size = foldedTitles_.size() - first;
    }
    const std::string_view title = std::string_view(foldedTitles_).substr(first, size);
    const std::size_t at = known > 0 ? conversation::findTypedOn(title, folded, from, known) : title.find(folded, from);
    if (at == std::string::npos) return;
    titled_[out] = rank;
    titledAt_[out] = at;
    ++out;
  };
  if (narrowed) {
    for (std::size_t k = 0; k < titledBefore; ++k) look(titled_[k], resumes ? titledAt_[k] : 0);
  } else {
    for (std::size_t rank = 0; rank < order_.size(); ++rank) {
      if (inScope(entries_[order_[rank]])) look(rank, 0);
    }
  }
  titled_.resize(out);
  titledAt_.resize(out);
  // The ranks of the entries in scope the host's full-text search found;
  // each once.
  std::vector<std::size_t> found;
  if (!query.empty()) {
    if (askHost || hitsQuery_ != query) {
      hits_ = source_->search(query);
      hitsQuery_ = query;
    }
    for (const HomeScreenSource::Hit& hit : hits_) {
      const std::optional<std::size_t> at = indexOf(hit.agentID);
      if (at && inScope(entries_[*at])) found.push_back(rankOf_[*at]);
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  // A narrower query whose titles and hits are those of the last one shows
  // the same results.
  const bool same = narrowed && titled_.size() == titledBefore && found == found_;
  titledFold_ = std::move(folded);
  found_ = std::move(found);
  if (same) return;
  // Both, in order.
  std::vector<std::size_t> results;
  results.reserve(titled_.size() + found_.size());
  std::set_union(titled_.begin(), titled_.end(), found_.begin(), found_.end(), std::back_inserter(results));
  // The titles shared across hosts among the results are those among the
  // results whose title is shared at all: the others' groups hold one host.
  if (!entries_.empty() && !entries_.front().titleShared) anyTitleShared_ = markSharedTitles(entries_);
  using Key = const Entry*;
  std::vector<conversation::HomeSearch::Result<Key>> sharing;
  if (anyTitleShared_) {
    for (const std::size_t rank : results) {
      const Entry& e = entries_[order_[rank]];
      if (*e.titleShared) sharing.push_back({&e, e.title(), std::nullopt});
    }
  }
  const auto shared = conversation::HomeSearch::crossHostDuplicateTitles(
      sharing, [](const Key& e) -> std::optional<std::string> { return e->hostID(); });
  std::vector<conversation::SearchResultsModel::Row> rows;
  rows.reserve(results.size());
  for (const std::size_t rank : results) {
    const Ranked& r = ranked_[rank];
    std::optional<std::string> hostName;
    if (!shared.empty() && shared.contains(std::string(r.title))) hostName = entries_[order_[rank]].hostID();
    rows.push_back({r.agentID, r.title, std::move(hostName), rank});
  }
  results_->setRows(std::move(rows), typedOn ? conversation::SearchResultsModel::Order::theSame
                                             : conversation::SearchResultsModel::Order::other);
}

void HomeScreenOwner::open(const QString& agentID) {
  const std::optional<std::size_t> at = indexOf(agentID.toStdString());
  if (!at) return;
  Entry& e = entries_[*at];
  e.unread = false;  // opening reads the thread
  listChanged();
  open_(e.name());
}

void HomeScreenOwner::togglePinnedSection() {
  pinnedCollapsed_ = !pinnedCollapsed_;
  listChanged();
}

void HomeScreenOwner::toggleProjectsSection() {
  projectsCollapsed_ = !projectsCollapsed_;
  listChanged();
}

void HomeScreenOwner::toggleProject(int index) {
  const std::vector<std::string> names = projectNames();
  if (index < 0 || index >= static_cast<int>(names.size())) return;
  const std::string& name = names[static_cast<std::size_t>(index)];
  if (!collapsedProjects_.erase(name)) collapsedProjects_.insert(name);
  listChanged();
}

bool HomeScreenOwner::newThread(int index) {
  const std::vector<std::string> names = projectNames();
  if (searchActive_ || projectsCollapsed_ || index < 0 || index >= static_cast<int>(names.size())) return false;
  const std::string& name = names[static_cast<std::size_t>(index)];
  std::optional<std::string> hostID = selectedHost_;
  for (const Entry& e : entries_) {
    if (!hostID && !e.pinned && inScope(e) && e.project() == name) hostID = e.hostID();
  }
  if (!hostID) return false;
  startThread_(*hostID, name);
  return true;
}

void HomeScreenOwner::togglePin(const QString& agentID) {
  for (Entry& e : entries_) {
    if (e.agentID() == agentID.toStdString()) e.pinned = !e.pinned;
  }
  listChanged();
}

void HomeScreenOwner::toggleUnread(const QString& agentID) {
  for (Entry& e : entries_) {
    if (e.agentID() == agentID.toStdString()) e.unread = !e.unread;
  }
  listChanged();
}

void HomeScreenOwner::archive(const QString& agentID) {
  for (Entry& e : entries_) {
    if (e.agentID() == agentID.toStdString()) e.archived = !e.archived;
  }
  if (searchActive_) search();
  refreshOverview();
  listChanged();
}

bool HomeScreenOwner::shows(const std::string& agentID) const {
  if (searchActive_) {
    const auto& rows = results_->rows();
    return std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row.id == agentID; });
  }
  const Entry* e = entry(agentID);
  if (!e || !inScope(*e)) return false;
  if (e->pinned) return !pinnedCollapsed_;
  return !projectsCollapsed_ && !collapsedProjects_.contains(e->project());
}

void HomeScreenOwner::refreshOverview() {
  // The overviews, handed over as they stand: the model reads each one's
  // strings where the owner (or the host) keeps them.
  conversation::OverviewListModel::Inputs inputs;
  inputs.keptOverviews.reserve(entries_.size());
  std::unordered_set<domain::ConversationKey> waiting;
  // The day of the latest activity: its conversations are today's.
  support::Date latest;
  for (const std::size_t i : order_) {
    const Entry& e = entries_[i];
    if (e.archived) continue;
    const session::ConversationOverview& o = *e.overview;
    inputs.keptOverviews.push_back(&o);
    if (o.lastActivityAt && o.lastActivityAt->secondsSince2001 > latest.secondsSince2001) latest = *o.lastActivityAt;
    for (const auto& request : e.conversation->permissions) {
      if (!source_->answered(request.id)) waiting.insert({e.hostID(), e.agentID()});
    }
  }
  for (const std::string& id : hostIDs_) inputs.hostNames.emplace(id, id);
  inputs.permissionConversationKeys = std::move(waiting);
  inputs.now = latest;
  inputs.timeZone = "UTC";
  overview_->setInputs(std::move(inputs));
}

}  // namespace varn::ui::testing
