#include "ui/testing/home_screen_owner.h"

#include <QVariantMap>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "domain/conversation_key.h"
#include "session/session_records.h"
#include "ui/conversation/home/home_search.h"
#include "ui/conversation/home/overview_list_model.h"
#include "ui/testing/fake_host.h"
#include "ui/testing/fixture_conversations.h"
#include "ui/testing/views_host.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::testing {


struct HomeScreenOwner::Entry {
  std::string name;  // the fixture's
  std::string agentID;
  std::string hostID;
  std::string title;
  std::string project;
  bool pinned = false;
  bool unread = false;
  bool archived = false;
  const FixtureConversation* conversation = nullptr;
};

HomeScreenOwner::HomeScreenOwner(ViewsHost& host, std::function<void(const std::string&)> open,
                                 std::function<void(const std::string&, const std::string&)> startThread,
                                 QObject* parent)
    : QObject(parent),
      host_(host),
      open_(std::move(open)),
      startThread_(std::move(startThread)),
      overview_(std::make_unique<conversation::OverviewListModel>()) {
  for (const auto& [name, conversation] : host.conversations()) {
    entries_.push_back(Entry{name, conversation.agentID, conversation.hostID, conversation.title, conversation.project,
                             conversation.pinned, conversation.unread, false, &conversation});
  }
  refreshOverview();
}

HomeScreenOwner::~HomeScreenOwner() = default;

QObject* HomeScreenOwner::overview() const { return overview_.get(); }

const HomeScreenOwner::Entry* HomeScreenOwner::entry(const std::string& agentID) const {
  const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.agentID == agentID; });
  return found == entries_.end() ? nullptr : &*found;
}

bool HomeScreenOwner::inScope(const Entry& entry) const {
  return !entry.archived && (!selectedHost_ || entry.hostID == *selectedHost_);
}

QVariantList HomeScreenOwner::hosts() const {
  std::vector<std::string> ids;
  for (const Entry& e : entries_) {
    if (std::find(ids.begin(), ids.end(), e.hostID) == ids.end()) ids.push_back(e.hostID);
  }
  std::sort(ids.begin(), ids.end());
  QVariantList items;
  for (const std::string& id : ids) {
    // The fake host is every fixture host's peer: all are online.
    items.push_back(QVariantMap{{"id", qs(id)},
                                {"title", qs(id)},
                                {"state", QStringLiteral("online")},
                                {"accessibilityID", qs("home.host." + id)},
                                {"stateAccessibilityID", qs("home.host." + id + ".state")},
                                {"hint", QString()},
                                {"disabled", false}});
  }
  return items;
}

QVariant HomeScreenOwner::selectedHost() const { return selectedHost_ ? QVariant(qs(*selectedHost_)) : QVariant(); }

QVariantMap HomeScreenOwner::rowOf(const Entry& e, bool inPinnedSection) const {
  std::int64_t waiting = 0;
  for (const auto& request : e.conversation->permissions) {
    if (!host_.fakeHost().answered(request.id)) ++waiting;
  }
  return {{"agentID", qs(e.agentID)},
          {"title", qs(e.title)},
          {"isPinned", inPinnedSection},
          {"showsAttentionDot", waiting > 0},
          {"showsRunningIndicator", false},
          {"a11yLabel", qs(e.title)},
          {"identifier", qs("home.thread." + e.agentID)},
          {"entryIsPinned", e.pinned},
          {"entryIsArchived", e.archived},
          {"isMarkedUnread", e.unread}};
}

QVariantList HomeScreenOwner::pinnedRows() const {
  QVariantList rows;
  for (const Entry& e : entries_) {
    if (e.pinned && inScope(e)) rows.push_back(rowOf(e, true));
  }
  return rows;
}

std::vector<std::string> HomeScreenOwner::projectNames() const {
  std::vector<std::string> names;
  for (const Entry& e : entries_) {
    if (!e.pinned && inScope(e) && std::find(names.begin(), names.end(), e.project) == names.end()) {
      names.push_back(e.project);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

QVariantList HomeScreenOwner::projects() const {
  QVariantList out;
  int index = 0;
  for (const std::string& name : projectNames()) {
    QVariantList rows;
    for (const Entry& e : entries_) {
      if (!e.pinned && inScope(e) && e.project == name) rows.push_back(rowOf(e, false));
    }
    out.push_back(QVariantMap{
        {"name", qs(name)}, {"index", index++}, {"collapsed", collapsedProjects_.contains(name)}, {"rows", rows}});
  }
  return out;
}

void HomeScreenOwner::selectHost(const QVariant& id) {
  const std::string chosen = id.toString().toStdString();
  // A second tap on the selected host shows every host again.
  if (selectedHost_ == chosen) {
    selectedHost_.reset();
  } else {
    selectedHost_ = chosen;
  }
  if (searchActive_) search();
  Q_EMIT changed();
}

void HomeScreenOwner::tapSearch() {
  searchActive_ = true;
  searchFocused_ = true;
  search();
  Q_EMIT changed();
}

void HomeScreenOwner::editQuery(const QString& text) {
  if (text == query_) return;
  query_ = text;
  overview_->setQuery(query_);
  if (searchActive_) search();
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
  searchRows_.clear();
  Q_EMIT changed();
}

void HomeScreenOwner::retrySearch() {
  search();
  Q_EMIT changed();
}

void HomeScreenOwner::search() {
  using Key = domain::ConversationKey;
  std::vector<conversation::HomeSearch::Candidate<Key>> candidates;
  for (const Entry& e : entries_) {
    if (inScope(e)) candidates.push_back({{e.hostID, e.agentID}, e.title});
  }
  std::vector<conversation::HomeSearch::Hit<Key>> hits;
  const std::string query = query_.toStdString();
  if (!query.empty()) {
    for (const FakeHost::SearchHit& hit : host_.fakeHost().search(query, host_.conversations())) {
      if (const Entry* e = entry(hit.agentID)) hits.push_back({{e->hostID, e->agentID}, hit.snippet});
    }
  }
  const auto results = conversation::HomeSearch::results(candidates, query, hits, host_.options().language);
  const auto shared = conversation::HomeSearch::crossHostDuplicateTitles(
      results, [](const Key& key) -> std::optional<std::string> { return key.hostID; });
  searchRows_.clear();
  for (const auto& result : results) {
    QVariantMap row{{"id", qs(result.key.agentID)},
                    {"title", qs(result.title)},
                    {"accessibilityIdentifier", qs("home.search.result." + result.key.agentID)}};
    if (shared.contains(result.title)) row.insert("hostName", qs(result.key.hostID));
    searchRows_.push_back(row);
  }
}

void HomeScreenOwner::open(const QString& agentID) {
  if (const Entry* e = entry(agentID.toStdString())) {
    // Opening reads the thread.
    for (Entry& each : entries_) {
      if (&each == e) each.unread = false;
    }
    open_(e->name);
  }
}

void HomeScreenOwner::togglePinnedSection() {
  pinnedCollapsed_ = !pinnedCollapsed_;
  Q_EMIT changed();
}

void HomeScreenOwner::toggleProjectsSection() {
  projectsCollapsed_ = !projectsCollapsed_;
  Q_EMIT changed();
}

void HomeScreenOwner::toggleProject(int index) {
  const std::vector<std::string> names = projectNames();
  if (index < 0 || index >= static_cast<int>(names.size())) return;
  const std::string& name = names[static_cast<std::size_t>(index)];
  if (!collapsedProjects_.erase(name)) collapsedProjects_.insert(name);
  Q_EMIT changed();
}

bool HomeScreenOwner::newThread(int index) {
  const std::vector<std::string> names = projectNames();
  if (searchActive_ || projectsCollapsed_ || index < 0 || index >= static_cast<int>(names.size())) return false;
  const std::string& name = names[static_cast<std::size_t>(index)];
  std::optional<std::string> hostID = selectedHost_;
  for (const Entry& e : entries_) {
    if (!hostID && !e.pinned && inScope(e) && e.project == name) hostID = e.hostID;
  }
  if (!hostID) return false;
  startThread_(*hostID, name);
  return true;
}

void HomeScreenOwner::togglePin(const QString& agentID) {
  for (Entry& e : entries_) {
    if (e.agentID == agentID.toStdString()) e.pinned = !e.pinned;
  }
  Q_EMIT changed();
}

void HomeScreenOwner::toggleUnread(const QString& agentID) {
  for (Entry& e : entries_) {
    if (e.agentID == agentID.toStdString()) e.unread = !e.unread;
  }
  Q_EMIT changed();
}

void HomeScreenOwner::archive(const QString& agentID) {
  for (Entry& e : entries_) {
    if (e.agentID == agentID.toStdString()) e.archived = !e.archived;
  }
  if (searchActive_) search();
  refreshOverview();
  Q_EMIT changed();
}

bool HomeScreenOwner::shows(const std::string& agentID) const {
  if (searchActive_) {
    return std::any_of(searchRows_.begin(), searchRows_.end(),
                       [&](const QVariant& row) { return row.toMap().value("id").toString().toStdString() == agentID; });
  }
  const Entry* e = entry(agentID);
  if (!e || !inScope(*e)) return false;
  if (e->pinned) return !pinnedCollapsed_;
  return !projectsCollapsed_ && !collapsedProjects_.contains(e->project);
}

void HomeScreenOwner::refreshOverview() {
  conversation::OverviewListModel::Inputs inputs;
  std::unordered_set<domain::ConversationKey> waiting;
  for (const Entry& e : entries_) {
    if (e.archived) continue;
    session::ConversationOverview o;
    o.key = {e.hostID, e.agentID};
    o.title = e.title;
    o.isPinned = e.pinned;
    o.isMarkedUnread = e.unread;
    const auto& messages = e.conversation->messages;
    if (!messages.empty()) {
      o.lastActivityAt = messages.back().createdAt;
      for (const domain::MessagePart& part : messages.back().parts) {
        if (const domain::TextPart* text = part.asText()) o.lastMessagePreview = text->content;
      }
    }
    inputs.overviews.push_back(std::move(o));
    inputs.hostNames.emplace(e.hostID, e.hostID);
    for (const auto& request : e.conversation->permissions) {
      if (!host_.fakeHost().answered(request.id)) waiting.insert({e.hostID, e.agentID});
    }
  }
  inputs.permissionConversationKeys = std::move(waiting);
  // The day of the fixtures' last message: its conversations are today's.
  support::Date latest;
  for (const auto& o : inputs.overviews) {
    if (o.lastActivityAt && o.lastActivityAt->secondsSince2001 > latest.secondsSince2001) latest = *o.lastActivityAt;
  }
  inputs.now = latest;
  inputs.timeZone = "UTC";
  overview_->setInputs(std::move(inputs));
}

}  // namespace varn::ui::testing
