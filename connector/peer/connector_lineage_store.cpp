/*
 * Keeps an ordered list of key fingerprints as one encoded string in the user defaults. Recording
 * loads the list, appends the new fingerprint with the clock's time, drops the oldest beyond the
 * capacity and writes the whole string back; reading decodes it and passes on the fingerprints
 * without their dates.
 */
#include "connector/peer/connector_lineage_store.h"

#include "connector/engine/bridging_preferences.h"
#include "connector/peer/connector_lineage_codec.h"
#include "support/text.h"

namespace varn::connector {

namespace {

// A missing value and an undecodable one both give an empty list. The callers hold `mutex_`.
std::vector<ConnectorLineageEntry> load(const UserDefaults& defaults) {
  const std::optional<std::string> stored = defaults.string(ConnectorLineageStore::defaultsKey);
  if (!stored) return {};
  return ConnectorLineageCodec::decode(*stored);
}

}  // namespace

ConnectorLineageStore::ConnectorLineageStore(std::shared_ptr<UserDefaults> defaults,
                                             std::shared_ptr<support::Clock> clock)
    : defaults_(std::move(defaults)), clock_(std::move(clock)) {}

void ConnectorLineageStore::record(std::string_view publicKeyFingerprint) {
  const std::string fingerprint(support::trimWhitespaceAndNewlines(publicKeyFingerprint));
  if (fingerprint.empty()) return;
  // Locked before the load: two records reading the same list would otherwise each write it back
  // without the other's entry.
  std::lock_guard guard(mutex_);
  std::vector<ConnectorLineageEntry> entries = load(*defaults_);
  // A repeated fingerprint keeps its first date and its place in the order.
  for (const ConnectorLineageEntry& entry : entries) {
    if (entry.fingerprint == fingerprint) return;
  }
  entries.push_back(ConnectorLineageEntry{fingerprint, clock_->now()});
  // With 21 entries this erases the first one; a stored list that was longer still is cut to its
  // newest 20 in the same step.
  if (entries.size() > capacity) entries.erase(entries.begin(), entries.end() - capacity);
  const std::optional<std::string> text = ConnectorLineageCodec::encode(entries);
  if (!text) return;  // nothing that cannot be written replaces the stored list
  (void)defaults_->setString(defaultsKey, *text);
}

std::vector<std::string> ConnectorLineageStore::fingerprints() const {
  std::lock_guard guard(mutex_);
  std::vector<std::string> out;
  for (ConnectorLineageEntry& entry : load(*defaults_)) out.push_back(std::move(entry.fingerprint));
  return out;
}

}  // namespace varn::connector
