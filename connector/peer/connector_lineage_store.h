#pragma once
// The fingerprints of the connector keys this computer has made, oldest
// first, kept in the user defaults under "varn-tolm.connector.lineage" (a
// JSON array of {"fingerprint","recordedAt"}, dates as seconds since 2001;
// at most 20, fingerprints unique). The keychain key store records each new
// agreement key here; pairing codes carry the earlier ones.
//
// Nothing is cached: every call reads the stored value again. A value that
// does not decode reads as empty (and is replaced by the next record). Calls
// from any thread; one record's read-change-write runs under the store's lock.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "connector/keys/keychain_device_key_store.h"
#include "support/clock.h"

namespace varn::connector {

class UserDefaults;

class ConnectorLineageStore final : public ConnectorLineageRecording {
 public:
  static constexpr std::string_view defaultsKey = "varn-tolm.connector.lineage";
  static constexpr std::size_t capacity = 20;

  explicit ConnectorLineageStore(std::shared_ptr<UserDefaults> defaults,
                                 std::shared_ptr<support::Clock> clock = support::systemClock());

  // Records a fingerprint (trimmed); a blank one, or one already recorded,
  // changes nothing.
  void record(std::string_view publicKeyFingerprint) override;
  std::vector<std::string> fingerprints() const;

 private:
  std::shared_ptr<UserDefaults> defaults_;
  std::shared_ptr<support::Clock> clock_;
  mutable std::mutex mutex_;
};

}  // namespace varn::connector
