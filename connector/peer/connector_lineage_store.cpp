#include "connector/peer/connector_lineage_store.h"

#include <nlohmann/json.hpp>

#include "connector/engine/bridging_preferences.h"
#include "support/json_codec.h"
#include "support/text.h"

namespace varn::connector {

namespace {

struct LineageEntry {
  std::string fingerprint;
  support::Date recordedAt;
  friend bool operator==(const LineageEntry&, const LineageEntry&) = default;
  template <class S = LineageEntry>
  static auto jsonFields() {
    return support::FieldTable{support::field("fingerprint", &S::fingerprint),
                               support::field("recordedAt", &S::recordedAt)};
  }
};

std::vector<LineageEntry> load(const UserDefaults& defaults) {
  const std::optional<std::string> stored = defaults.string(ConnectorLineageStore::defaultsKey);
  if (!stored) return {};
  try {
    return support::decodeJsonText<std::vector<LineageEntry>>(*stored);
  } catch (const support::DecodeError&) {
    return {};  // unreadable: empty until the next record replaces it
  }
}

}  // namespace

ConnectorLineageStore::ConnectorLineageStore(std::shared_ptr<UserDefaults> defaults,
                                             std::shared_ptr<support::Clock> clock)
    : defaults_(std::move(defaults)), clock_(std::move(clock)) {}

void ConnectorLineageStore::record(std::string_view publicKeyFingerprint) {
  const std::string fingerprint(support::trimWhitespaceAndNewlines(publicKeyFingerprint));
  if (fingerprint.empty()) return;
  std::lock_guard guard(mutex_);
  std::vector<LineageEntry> entries = load(*defaults_);
  for (const LineageEntry& entry : entries) {
    if (entry.fingerprint == fingerprint) return;
  }
  entries.push_back(LineageEntry{fingerprint, clock_->now()});
  if (entries.size() > capacity) entries.erase(entries.begin(), entries.end() - capacity);
  std::string text;
  try {
    text = support::encodeJsonText(entries);
  } catch (const support::Error&) {
    return;  // nothing that cannot be written replaces the stored list
  }
  (void)defaults_->setString(defaultsKey, text);
}

std::vector<std::string> ConnectorLineageStore::fingerprints() const {
  std::lock_guard guard(mutex_);
  std::vector<std::string> out;
  for (LineageEntry& entry : load(*defaults_)) out.push_back(std::move(entry.fingerprint));
  return out;
}

}  // namespace varn::connector
