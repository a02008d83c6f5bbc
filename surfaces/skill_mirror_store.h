#pragma once
// The client's picture of the agent skills on each host and the user's skill
// drafts: one `HostSkillEntry` per host and skill name (a user and a project
// skill of one name share it), the skill file's text when known, and the
// drafts. Fed by discoveries (`reconcile`) and by confirmed writes and
// removals. With a database it keeps everything in the tables "host_skills"
// and "skill_drafts" (migrations "skills_v1_drafts", "skills_v2_mirror") and
// loads them at construction; without one it lives in memory.
//
// Observers are told which map changed after every change.
//
// Thread-safety: one thread at a time (the owner's); database work goes
// through the serial queue and blocks the caller until it is done.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/skill_manifest.h"
#include "support/enum_names.h"

namespace varn::support {
class Clock;
}
namespace varn::sqlite {
class DatabaseQueue;
class Migrator;
}  // namespace varn::sqlite

namespace varn::surfaces {

VARN_ENUM(SkillMirrorProperty, entries, bodies, drafts)

class SkillMirrorStore {
 public:
  using Observer = std::function<void(SkillMirrorProperty)>;
  using Covers = std::function<bool(const domain::HostSkillEntry&)>;

  // Memory only.
  explicit SkillMirrorStore(std::shared_ptr<support::Clock> clock);
  // Migrates and loads; throws the database error, or the decoding error of
  // a draft whose host list is not a JSON array of strings.
  SkillMirrorStore(std::shared_ptr<sqlite::DatabaseQueue> queue, std::shared_ptr<support::Clock> clock);
  ~SkillMirrorStore();

  static const sqlite::Migrator& migrator();

  // A draft's target hosts as stored (the column targetHostIDsJSON): a JSON
  // array of strings. Writing gives "[]" for text that would not be UTF-8;
  // reading throws the JSON DecodeError for text that is no such array.
  static std::string hostListJSON(const std::vector<std::string>& hostIDs);
  static std::vector<std::string> hostListFrom(std::string_view text);

  void setObserver(Observer observer);

  // Every entry by name (canonical order).
  std::vector<domain::HostSkillEntry> all() const;
  std::optional<domain::HostSkillEntry> entry(std::string_view hostID, std::string_view name) const;
  std::optional<std::string> entryBody(std::string_view hostID, std::string_view name) const;

  // Merges one discovery: `contentHashes` and `bodies` by skill name;
  // `covers` says which stored entries this discovery speaks for (those it
  // does not list become `missing`).
  void reconcile(const std::vector<domain::HostSkillEntry>& discovered,
                 const std::map<std::string, std::string>& contentHashes,
                 const std::map<std::string, std::string>& bodies, const Covers& covers);
  void confirmMirrored(std::string_view hostID, std::string_view name, std::string_view bodyHash);
  void markMissing(std::string_view hostID, std::string_view name);

  // Newest `updatedAt` first.
  std::vector<domain::SkillDraft> draftList() const;
  // Throw the database error before memory changes.
  void saveDraft(const domain::SkillDraft& draft);
  void deleteDraft(std::string_view id);

 private:
  void persist(const domain::HostSkillEntry& entry, const std::string& body);
  void notify(SkillMirrorProperty property) const;

  std::shared_ptr<sqlite::DatabaseQueue> queue_;
  std::shared_ptr<support::Clock> clock_;
  std::map<std::string, domain::HostSkillEntry> entries_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, domain::SkillDraft> drafts_;
  Observer observer_;
};

}  // namespace varn::surfaces
