#pragma once
// What operation admission and the archive read use of the engine, and
// nothing more: its log and clock, the read authorization of a device, the
// pairing key of a cloud-paired device, the upload pool, the git operation
// registry, the git read budget, the lane's git facts work and the
// organisation state. Filled in connector/handlers/ over the engine; every
// call is thread-safe and takes the engine's locks for short sections only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connector/engine/engine_service.h"
#include "connector/model/org_state_entry.h"
#include "git/git_operation_registry.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/uuid.h"

namespace varn::connector {

class HTTPActionTasks;

class OperationAdmissionEngine {
 public:
  virtual ~OperationAdmissionEngine() = default;

  virtual EngineLogging& logging() = 0;
  // The device's read authorization as of now (a check callable from any
  // task: the epoch unchanged, hellos accepted, the fingerprint not revoked).
  virtual std::function<bool()> readAuthorization(const std::string& fingerprint) = 0;
  // The session key of a cloud-paired device, or none; throws when the key
  // store, the ledger or the key agreement fails.
  virtual std::optional<support::Bytes> pairingKey(const std::string& fingerprint, const std::string& relayDevice) = 0;
  // The pool uploaded operation bodies are fetched and admitted in.
  virtual std::shared_ptr<HTTPActionTasks> uploadTasks() = 0;
  virtual std::shared_ptr<git::GitOperationRegistry> gitOperations() = 0;
  // The git entry of the read budget, in milliseconds; none when unset.
  virtual std::optional<std::uint64_t> gitReadBudget() = 0;
  // The git facts read of `data` as an operation's work, for a reader that is
  // no lane session (`connID`, `generation` name none), forced and with a
  // read budget; runs nothing until called.
  virtual git::GitOperationRegistry::Work gitOperationWork(support::Bytes data, support::Uuid connID,
                                                           support::Uuid generation, support::Duration limit) = 0;
  // The "gitOperationRejected" record of a request refused for its parameters.
  virtual void logOperationRejected(const support::Uuid& connID, const support::Uuid& requestID) = 0;
  // One page of the organisation state (OrgStateStoring::page); none when the
  // engine has no store (or is gone).
  virtual std::optional<std::vector<OrgStateEntry>> orgStatePage(const std::string& hostID,
                                                                 const std::string& deviceID,
                                                                 const std::optional<std::string>& afterAgentID,
                                                                 std::size_t limit) = 0;
};

}  // namespace varn::connector
