#pragma once
// Queries and logs: the engine's small synchronous views (state, counters,
// capabilities, keys, paired devices, sessions, push views), the capability
// refresh and bridging switches with their discovery log records, the cloud
// pairing offer, the host page cache's log records, and the pure helpers that
// look into a request or reply without decoding it fully (admission keys,
// service hints, lane read failures, downlink trace fields).
//
// Every read or write of the state record is one short section; discovery,
// the hello serializer, the push store and the conversation stores are
// awaited outside it, and log records are written after it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connector/engine/contracts/key_store.h"
#include "connector/model/device_record.h"
#include "connector/model/ecosystem.h"
#include "connector/model/engine_values.h"
#include "connector/model/git_notice_scope.h"
#include "connector/model/session.h"
#include "observability/log_record.h"
#include "support/bytes.h"
#include "support/date.h"
#include "support/json_fwd.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::observability {
class LogSink;
}

namespace varn::connector {

class EngineCore;
struct HostCacheLog;

class EngineQueries {
 public:
  explicit EngineQueries(EngineCore& core) : core_(core) {}

  // --- state, counters, capabilities ---
  EngineState state();
  ConnectorStats stats();
  bool isStarted();
  std::map<Ecosystem, bool> currentCaps();
  // Discovery once, debounced under the lock, the changes logged after it.
  support::Task<std::map<Ecosystem, bool>> refreshCaps();
  // Stores the switch (false from the store: not saved, the switch applies
  // for this run), applies it and logs an effective change.
  std::map<Ecosystem, bool> setBridging(Ecosystem eco, bool enabled);
  // One "discovery.caps" record.
  void emitDiscoveryLog(const DiscoveryLogEntry& entry);

  // --- identity ---
  void rejectNewHellos();
  void acceptNewHellos();
  void clearIdentityMismatch();
  // The connector's raw 32-byte X25519 public key; key store errors pass.
  support::Bytes connectorPublicKey();
  std::vector<DeviceRecord> devicePublicKeys();

  // --- session views ---
  // Sorted by the connection ids' text.
  std::vector<SessionSummary> sessionSummaries();
  support::Task<std::map<Ecosystem, bool>> syncCursorPresence();

  // --- the host page cache's log records ---
  static void writeHostCache(observability::LogSink& log, support::Date now, const HostCacheLog& entry);

  // --- looking into requests and replies ---
  struct AdmissionKey {
    std::string key;
    bool exclusive = true;
    friend bool operator==(const AdmissionKey&, const AdmissionKey&) = default;
  };
  // The scheduler key of an admitted request (its JSON object, when any).
  static AdmissionKey admissionKey(const support::Json* request, const support::Uuid& connID);

 private:
  EngineCore& core_;
};

}  // namespace varn::connector
