#pragma once
// The organisation state: per conversation, its archived flag with the time
// and the device that set it, kept in memory and in
// "org-state.json" (by default under $XDG_DATA_HOME/VarnTolm, else the given
// directory). Concurrent changes are settled by last writer wins on the
// entry's `updatedAt` (equal times keep the stored entry).
//
// The file is a JSON array of entries sorted by host id, then agent id, each
// {"key":{"hostID":…,"agentID":…},"archived":…,"updatedAt":…,"deviceID":…};
// written atomically. Every accepted change is saved before it becomes
// visible: a change whose save fails is dropped. `load` replaces the
// entries with the file's (several entries of one key: the greater
// `updatedAt`, the first on equal times); a file that does not decode is
// logged and left untouched until the next save.
//
// One lock guards the entries, held by `set`, `apply` and `snapshot` for
// their whole work, the save included. Thread-safe.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connector/keys/org_state_storing.h"
#include "connector/keys/system_log.h"
#include "connector/model/org_state_entry.h"

namespace varn::connector {

class OrgStateStore final : public OrgStateStoring {
 public:
  // The default location: $XDG_DATA_HOME (or ~/.local/share)/VarnTolm/org-state.json.
  static std::string defaultDirectory();

  explicit OrgStateStore(std::string directory = defaultDirectory(), KeyStoreSystemLog log = systemLog());

  const std::string& filePath() const { return filePath_; }

  void load();
  // The entries `load` keeps from the file's text: one per key (the greater
  // `updatedAt`, the first on equal times), sorted by host id, then agent id.
  // Throws `support::DecodeError` for text that is not an array of entries.
  static std::vector<OrgStateEntry> decodeFile(std::string_view text);
  // Records the entry when it is newer; a failed save is logged
  // ("org-state.json persist failed: %s") and drops the change.
  void set(const OrgStateEntry& entry) override;
  // The winning entry; throws the save's error (the change is dropped).
  OrgStateEntry apply(const OrgStateEntry& entry);
  std::vector<OrgStateEntry> snapshot();
  // Found in the sorted entries, not by a scan of the whole store.
  std::vector<OrgStateEntry> page(const std::string& hostID, const std::string& deviceID,
                                  const std::optional<std::string>& afterAgentID, std::size_t limit) override;

 private:
  using Key = std::pair<std::string, std::string>;  // host id, agent id
  std::map<Key, OrgStateEntry> accepted(const OrgStateEntry& entry, bool& changed) const;
  void save(const std::map<Key, OrgStateEntry>& entries) const;

  std::string filePath_;
  KeyStoreSystemLog log_;
  std::mutex lock_;
  std::map<Key, OrgStateEntry> entries_;  // guarded by lock_; sorted as the file
};

}  // namespace varn::connector
