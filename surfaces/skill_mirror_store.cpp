#include "support/json_library.h"
#include "surfaces/skill_mirror_store.h"

#include <algorithm>
#include <utility>

#include "sqlite/database.h"
#include "sqlite/database_queue.h"
#include "sqlite/migrator.h"
#include "support/clock.h"
#include "support/error.h"
#include "support/json_fwd.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::surfaces {

namespace {

std::string keyOf(std::string_view hostID, std::string_view name) {
  return std::string(hostID) + "/" + std::string(name);
}

std::optional<std::string> summaryOf(std::string_view body) {
  auto manifest = support::tryDecode([&] { return domain::SkillManifest::parse(body); });
  if (!manifest) return std::nullopt;
  return manifest->description;
}

}  // namespace

std::string SkillMirrorStore::hostListJSON(const std::vector<std::string>& hostIDs) {
  std::string text = support::writeJson(support::Json(hostIDs));
  if (!support::isValidUtf8(text)) return "[]";
  return text;
}

std::vector<std::string> SkillMirrorStore::hostListFrom(std::string_view text) {
  const support::Json parsed = support::parseJson(text);
  if (!parsed.is_array()) throw support::DecodeError::typeMismatch("targetHostIDsJSON is not an array");
  std::vector<std::string> hostIDs;
  for (const support::Json& element : parsed) {
    if (!element.is_string()) throw support::DecodeError::typeMismatch("targetHostIDsJSON holds a non-string");
    hostIDs.push_back(element.get<std::string>());
  }
  return hostIDs;
}

SkillMirrorStore::SkillMirrorStore(std::shared_ptr<support::Clock> clock) : clock_(std::move(clock)) {}

SkillMirrorStore::SkillMirrorStore(std::shared_ptr<sqlite::DatabaseQueue> queue, std::shared_ptr<support::Clock> clock)
    : queue_(std::move(queue)), clock_(std::move(clock)) {
  migrator().migrate(*queue_);
  queue_->readSync([&](sqlite::Database& db) {
    auto statement = db.prepare(
        "SELECT id, name, description, body, targetHostIDsJSON, createdAt, updatedAt FROM skill_drafts");
    while (statement.step()) {
      domain::SkillDraft draft;
      draft.id = statement.text(0);
      draft.manifest.name = statement.text(1);
      draft.manifest.description = statement.text(2);
      draft.manifest.body = statement.text(3);
      draft.targetHostIDs = hostListFrom(statement.text(4));
      draft.createdAt = support::Date{statement.real(5)};
      draft.updatedAt = support::Date{statement.real(6)};
      drafts_[draft.id] = std::move(draft);
    }
  });
  queue_->readSync([&](sqlite::Database& db) {
    auto statement = db.prepare("SELECT id, hostID, name, scope, path, bodyHash, state, body, updatedAt FROM host_skills");
    while (statement.step()) {
      domain::HostSkillEntry entry;
      entry.hostID = statement.text(1);
      entry.name = statement.text(2);
      entry.scope = statement.text(3) == "project" ? domain::SkillScope::project : domain::SkillScope::user;
      entry.path = statement.text(4);
      entry.bodyHash = statement.text(5);
      entry.state = support::enumFromRaw<domain::SkillSyncState>(statement.text(6)).value_or(
          domain::SkillSyncState::mirrored);
      const std::string body = statement.text(7);
      entry.summary = summaryOf(body);
      const double updatedAt = statement.real(8);
      if (updatedAt != 0) entry.updatedAt = support::Date{updatedAt};
      entries_[entry.id()] = std::move(entry);
    }
  });
  queue_->readSync([&](sqlite::Database& db) {
    auto statement = db.prepare("SELECT id, body FROM host_skills");
    while (statement.step()) {
      std::string body = statement.text(1);
      if (!body.empty()) bodies_[statement.text(0)] = std::move(body);
    }
  });
}

SkillMirrorStore::~SkillMirrorStore() = default;

const sqlite::Migrator& SkillMirrorStore::migrator() {
  static const sqlite::Migrator instance = [] {
    sqlite::Migrator migrator;
    migrator.add("skills_v1_drafts", [](sqlite::Database& db) {
      db.execute(
          "CREATE TABLE IF NOT EXISTS skill_drafts (id TEXT NOT NULL PRIMARY KEY, name TEXT NOT NULL, "
          "description TEXT NOT NULL, body TEXT NOT NULL, targetHostIDsJSON TEXT NOT NULL, "
          "createdAt DOUBLE NOT NULL, updatedAt DOUBLE NOT NULL)");
    });
    migrator.add("skills_v2_mirror", [](sqlite::Database& db) {
      db.execute(
          "CREATE TABLE host_skills (id TEXT NOT NULL PRIMARY KEY, hostID TEXT NOT NULL, name TEXT NOT NULL, "
          "scope TEXT NOT NULL, path TEXT NOT NULL, bodyHash TEXT NOT NULL, state TEXT NOT NULL, "
          "body TEXT NOT NULL DEFAULT '', updatedAt DOUBLE NOT NULL DEFAULT 0)");
    });
    return migrator;
  }();
  return instance;
}

void SkillMirrorStore::setObserver(Observer observer) { observer_ = std::move(observer); }

void SkillMirrorStore::notify(SkillMirrorProperty property) const {
  if (observer_) observer_(property);
}

std::vector<domain::HostSkillEntry> SkillMirrorStore::all() const {
  std::vector<domain::HostSkillEntry> list;
  list.reserve(entries_.size());
  for (const auto& [key, entry] : entries_) list.push_back(entry);
  std::stable_sort(list.begin(), list.end(), [](const domain::HostSkillEntry& a, const domain::HostSkillEntry& b) {
    return support::canonicalCompare(a.name, b.name) < 0;
  });
  return list;
}

std::optional<domain::HostSkillEntry> SkillMirrorStore::entry(std::string_view hostID, std::string_view name) const {
  const auto found = entries_.find(keyOf(hostID, name));
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> SkillMirrorStore::entryBody(std::string_view hostID, std::string_view name) const {
  const auto found = bodies_.find(keyOf(hostID, name));
  if (found == bodies_.end()) return std::nullopt;
  return found->second;
}

void SkillMirrorStore::persist(const domain::HostSkillEntry& entry, const std::string& body) {
  const std::string key = entry.id();
  if (auto stored = entries_.find(key); stored != entries_.end()) stored->second.summary = summaryOf(body);
  if (body.empty()) {
    bodies_.erase(key);
  } else {
    bodies_[key] = body;
  }
  notify(SkillMirrorProperty::entries);
  notify(SkillMirrorProperty::bodies);
  if (!queue_) return;
  try {
    queue_->writeSync([&](sqlite::Database& db) {
      auto statement = db.prepare(
          "INSERT INTO host_skills (id, hostID, name, scope, path, bodyHash, state, body, updatedAt) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET hostID = excluded.hostID, "
          "name = excluded.name, scope = excluded.scope, path = excluded.path, bodyHash = excluded.bodyHash, "
          "state = excluded.state, body = excluded.body, updatedAt = excluded.updatedAt");
      statement.bindAll(key, entry.hostID, entry.name,
                        std::string(entry.scope == domain::SkillScope::project ? "project" : "user"), entry.path,
                        entry.bodyHash, std::string(support::rawValue(entry.state)), body,
                        entry.updatedAt ? entry.updatedAt->secondsSince2001 : 0.0);
      statement.run();
    });
  } catch (const support::Error& error) {
    // The memory state stands; the row is written again with the next change.
    if (!error.as<sqlite::SqliteError>()) throw;
  }
}

void SkillMirrorStore::reconcile(const std::vector<domain::HostSkillEntry>& discovered,
                                 const std::map<std::string, std::string>& contentHashes,
                                 const std::map<std::string, std::string>& bodies, const Covers& covers) {
  std::vector<std::string> seen;
  const support::Date now = clock_->now();
  for (const domain::HostSkillEntry& found : discovered) {
    const std::string key = found.id();
    seen.push_back(key);
    const auto hashEntry = contentHashes.find(found.name);
    const std::string hash = hashEntry != contentHashes.end() ? hashEntry->second : found.bodyHash;
    std::string body;
    if (auto given = bodies.find(found.name); given != bodies.end()) {
      body = given->second;
    } else if (auto stored = bodies_.find(key); stored != bodies_.end()) {
      body = stored->second;
    }
    if (auto stored = entries_.find(key); stored != entries_.end()) {
      domain::HostSkillEntry& entry = stored->second;
      if (entry.bodyHash.empty()) {
        entry.state = domain::SkillSyncState::mirrored;
      } else if (!hash.empty()) {
        entry.state = hash == entry.bodyHash ? domain::SkillSyncState::mirrored : domain::SkillSyncState::stale;
      }
      entry.path = found.path;
      entry.scope = found.scope;
      entry.updatedAt = now;
      const domain::HostSkillEntry copy = entry;
      persist(copy, body);
    } else {
      domain::HostSkillEntry entry;
      entry.hostID = found.hostID;
      entry.name = found.name;
      entry.scope = found.scope;
      entry.path = found.path;
      entry.bodyHash = hash;
      entry.state = domain::SkillSyncState::mirrored;
      entry.updatedAt = now;
      entries_[key] = entry;
      persist(entry, body);
    }
  }
  std::vector<std::string> keys;
  for (const auto& [key, entry] : entries_) keys.push_back(key);
  for (const std::string& key : keys) {
    domain::HostSkillEntry& entry = entries_.at(key);
    if (!covers || !covers(entry)) continue;
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    if (key.starts_with("draft:") || entry.state == domain::SkillSyncState::missing) continue;
    entry.state = domain::SkillSyncState::missing;
    const domain::HostSkillEntry copy = entry;
    const auto body = bodies_.find(key);
    persist(copy, body != bodies_.end() ? body->second : std::string());
  }
}

void SkillMirrorStore::confirmMirrored(std::string_view hostID, std::string_view name, std::string_view bodyHash) {
  const std::string key = keyOf(hostID, name);
  const auto stored = entries_.find(key);
  if (stored == entries_.end()) return;
  stored->second.bodyHash = std::string(bodyHash);
  stored->second.state = domain::SkillSyncState::mirrored;
  stored->second.updatedAt = clock_->now();
  const domain::HostSkillEntry copy = stored->second;
  const auto body = bodies_.find(key);
  persist(copy, body != bodies_.end() ? body->second : std::string());
}

void SkillMirrorStore::markMissing(std::string_view hostID, std::string_view name) {
  const std::string key = keyOf(hostID, name);
  const auto stored = entries_.find(key);
  if (stored == entries_.end()) return;
  stored->second.state = domain::SkillSyncState::missing;
  stored->second.updatedAt = clock_->now();
  const domain::HostSkillEntry copy = stored->second;
  const auto body = bodies_.find(key);
  persist(copy, body != bodies_.end() ? body->second : std::string());
}

std::vector<domain::SkillDraft> SkillMirrorStore::draftList() const {
  std::vector<domain::SkillDraft> list;
  for (const auto& [id, draft] : drafts_) list.push_back(draft);
  std::stable_sort(list.begin(), list.end(), [](const domain::SkillDraft& a, const domain::SkillDraft& b) {
    return a.updatedAt > b.updatedAt;
  });
  return list;
}

void SkillMirrorStore::saveDraft(const domain::SkillDraft& draft) {
  if (queue_) {
    queue_->writeSync([&](sqlite::Database& db) {
      auto statement = db.prepare(
          "INSERT INTO skill_drafts (id, name, description, body, targetHostIDsJSON, createdAt, updatedAt) "
          "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET name = excluded.name, "
          "description = excluded.description, body = excluded.body, targetHostIDsJSON = excluded.targetHostIDsJSON, "
          "createdAt = excluded.createdAt, updatedAt = excluded.updatedAt");
      statement.bindAll(draft.id, draft.manifest.name, draft.manifest.description, draft.manifest.body,
                        hostListJSON(draft.targetHostIDs), draft.createdAt.secondsSince2001,
                        draft.updatedAt.secondsSince2001);
      statement.run();
    });
  }
  drafts_[draft.id] = draft;
  notify(SkillMirrorProperty::drafts);
}

void SkillMirrorStore::deleteDraft(std::string_view id) {
  if (queue_) {
    queue_->writeSync([&](sqlite::Database& db) { db.run("DELETE FROM skill_drafts WHERE id = ?", id); });
  }
  if (drafts_.erase(std::string(id)) > 0) notify(SkillMirrorProperty::drafts);
}

}  // namespace varn::surfaces
