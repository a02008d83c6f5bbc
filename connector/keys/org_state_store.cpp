#include "connector/keys/org_state_store.h"

#include <cstdlib>

#include "connector/keys/directory_files.h"
#include "support/json_codec.h"
#include "support/path.h"

namespace varn::connector {

using observability::LogLevel;

namespace {

constexpr std::string_view orgStateCategory = "connector.orgstate";

}  // namespace

std::string OrgStateStore::defaultDirectory() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base = data && *data ? std::string(data) : support::homeDirectory() + "/.local/share";
  return base + "/VarnTolm";
}

OrgStateStore::OrgStateStore(std::string directory, KeyStoreSystemLog log)
    : filePath_(support::appendingPathComponent(directory, "org-state.json")), log_(std::move(log)) {}

std::vector<OrgStateEntry> OrgStateStore::decodeFile(std::string_view text) {
  std::vector<OrgStateEntry> listed = support::decodeJsonText<std::vector<OrgStateEntry>>(text);
  std::map<Key, OrgStateEntry> loaded;
  for (OrgStateEntry& entry : listed) {
    Key key{entry.key.hostID, entry.key.agentID};
    auto it = loaded.find(key);
    if (it != loaded.end() && it->second.updatedAt >= entry.updatedAt) continue;
    loaded.insert_or_assign(std::move(key), std::move(entry));
  }
  std::vector<OrgStateEntry> kept;
  kept.reserve(loaded.size());
  for (auto& [key, entry] : loaded) kept.push_back(std::move(entry));
  return kept;
}

void OrgStateStore::load() {
  const std::string directory(support::deletingLastPathComponent(filePath_));
  const std::optional<support::Bytes> bytes =
      keys_detail::DirectoryFiles(directory).read(support::lastPathComponent(filePath_));
  if (!bytes) return;
  std::vector<OrgStateEntry> kept;
  try {
    kept = decodeFile(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  } catch (const std::exception& error) {
    if (log_) log_(LogLevel::error, orgStateCategory, std::string("org-state.json corrupt, starting empty: ") + error.what());
    return;
  }
  std::map<Key, OrgStateEntry> loaded;
  for (OrgStateEntry& entry : kept) {
    Key key{entry.key.hostID, entry.key.agentID};
    loaded.emplace_hint(loaded.end(), std::move(key), std::move(entry));
  }
  std::lock_guard guard(lock_);
  entries_ = std::move(loaded);
}

std::map<OrgStateStore::Key, OrgStateEntry> OrgStateStore::accepted(const OrgStateEntry& entry, bool& changed) const {
  const Key key{entry.key.hostID, entry.key.agentID};
  auto it = entries_.find(key);
  changed = it == entries_.end() || it->second.updatedAt < entry.updatedAt;
  if (!changed) return {};
  std::map<Key, OrgStateEntry> next = entries_;
  next.insert_or_assign(key, entry);
  return next;
}

void OrgStateStore::save(const std::map<Key, OrgStateEntry>& entries) const {
  std::vector<OrgStateEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& [key, entry] : entries) sorted.push_back(entry);
  const std::string text = support::encodeJsonText(sorted);
  const std::string directory(support::deletingLastPathComponent(filePath_));
  keys_detail::createDirectories(directory, 0755);
  keys_detail::writeFileAtomically(filePath_, support::asBytes(text), 0644);
}

void OrgStateStore::set(const OrgStateEntry& entry) {
  std::lock_guard guard(lock_);
  bool changed = false;
  std::map<Key, OrgStateEntry> next = accepted(entry, changed);
  if (!changed) return;
  try {
    save(next);
  } catch (const std::exception& error) {
    if (log_) log_(LogLevel::error, orgStateCategory, std::string("org-state.json persist failed: ") + error.what());
    return;
  }
  entries_ = std::move(next);
}

OrgStateEntry OrgStateStore::apply(const OrgStateEntry& entry) {
  std::lock_guard guard(lock_);
  bool changed = false;
  std::map<Key, OrgStateEntry> next = accepted(entry, changed);
  if (!changed) return entries_.at(Key{entry.key.hostID, entry.key.agentID});
  save(next);
  entries_ = std::move(next);
  return entry;
}

std::vector<OrgStateEntry> OrgStateStore::snapshot() {
  std::lock_guard guard(lock_);
  std::vector<OrgStateEntry> out;
  for (const auto& [key, entry] : entries_) out.push_back(entry);
  return out;
}

std::vector<OrgStateEntry> OrgStateStore::page(const std::string& hostID, const std::string& deviceID,
                                               const std::optional<std::string>& afterAgentID, std::size_t limit) {
  std::lock_guard guard(lock_);
  std::vector<OrgStateEntry> out;
  // The host's entries are one run of the map, which sorts by host id, then
  // agent id.
  auto it = afterAgentID ? entries_.upper_bound(Key{hostID, *afterAgentID}) : entries_.lower_bound(Key{hostID, {}});
  for (; it != entries_.end() && it->first.first == hostID && out.size() < limit; ++it) {
    if (it->second.deviceID == deviceID) out.push_back(it->second);
  }
  return out;
}

}  // namespace varn::connector
