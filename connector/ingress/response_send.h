#pragma once
// How every reply to a device request leaves: the response send, the service
// delivery that encodes a reply, sends it and records the service, and the
// service-completion record itself. Built once here; routing's own answers,
// the timeout answers, the cancel answers and every handler use them.
//
// All of them may be called from any task; none holds a lock across a
// suspension (the engine's state lock and the scheduler's lock are each taken
// for one short section). None throws.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "connector/model/agent_model_reply.h"
#include "connector/model/downlink_trace.h"
#include "connector/model/ecosystem.h"
#include "connector/scheduling/ingress_binding.h"
#include "observability/log_record.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/date.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {

class EngineReplying;

// --- the response send ----------------------------------------------------------------------

// Queues one reply for the device session of `connID` on the outbound send
// order, at priority response:
//  1. a reply of a work item (`binding.workID`) whose live deadline already
//     fired is dropped silently, unless `binding.allowExpiredSend`;
//  2. the session generation is the ticket's when the ticket names `connID`,
//     else the session's current one; without a session the reply is dropped
//     and "downlinkSessionGone" recorded;
//  3. the job (`ConnectorTransports::makeDownlinkJob` with the result handed
//     off, `read` as its read trace and `git` as its git trace) is enqueued
//     with no batch id.
// Returns once the job is queued; the write happens in the send order's drain.
void sendResponse(EngineReplying& engine, const IngressBinding& binding, const support::Uuid& connID, support::Bytes reply,
                  std::optional<DownlinkReadTrace> read = std::nullopt,
                  std::optional<GitDownlinkTrace> git = std::nullopt);

// Step 3 of the response send for a known session incarnation: one downlink
// job for (connID, generation) with its traces, the result handed off to the
// binding's work item when it has one, written only while `isCurrent` (when
// given) still holds. Also the road of a lane answer too large for the lane.
void sendResponseTo(EngineReplying& engine, const IngressBinding& binding, const support::Uuid& connID,
                    const support::Uuid& generation, support::Bytes reply, std::optional<DownlinkReadTrace> read,
                    std::optional<GitDownlinkTrace> git = std::nullopt, std::function<bool()> isCurrent = nullptr);

// "readRequestRouted": a read whose request id is a UUID reached its handler
// ("read request reached Kiv routing", "relay.data", info, corr the first 12
// characters of the connection id; fields "kind", "request", "seq",
// "ingressMs" from `enqueuedAt` to now, and "lane" when the read came on one).
void recordReadRouted(EngineReplying& engine, const support::Uuid& connID, std::string_view kind,
                      const support::Uuid& requestID, std::uint32_t seq, support::Instant enqueuedAt,
                      std::optional<std::string_view> lane = std::nullopt);

// --- the service-completion record ---------------------------------------------------------

// One finished unit of work: "serviceCompleted" in "kiv.service", message
// "kiv service completed", `durationMs` the whole milliseconds from `started`
// to the engine clock's now (truncated toward zero, negative when `started`
// lies ahead). `corr` defaults to the first 12 characters of the connID's
// text; fields "service", "outcome", "connID" (those 12 characters, when a
// connID is given), "eco" and "sourceMs" when given.
struct ServiceCompletion {
  std::string service;
  std::string outcome;
  support::Date started;
  std::optional<std::int64_t> sourceMs;
  std::optional<std::string> eco;
  std::optional<std::string> corr;
  std::optional<support::Uuid> connID;
  observability::LogLevel level = observability::LogLevel::info;
};
// Takes the completion's texts (moved from, not copied).
void completeService(EngineReplying& engine, ServiceCompletion&& completion);

// --- the service delivery -----------------------------------------------------------------

struct ServiceDelivery {
  std::string service;
  // Both present: a completion record with them is written; either absent: none
  // (unless encoding fails, which always records "encodeFailed" at error).
  std::optional<std::string> outcome;
  std::optional<observability::LogLevel> level;
  support::Date started;
  std::optional<std::int64_t> sourceMs;
  Ecosystem eco = Ecosystem::happy;
  std::optional<std::string> corr;
  support::Uuid connID;
  AgentModelReply agentModelReply;  // empty: the reply goes by the response send
  std::optional<support::Instant> cutoff;  // only handed to `agentModelReply`
};

// Encodes the reply with `encode`, hands it to the lane's reply operation when
// one is given or else to `sendResponse` (read trace ("threadCatalogResponse",
// corr) for service "threadCatalog" with a corr), then writes the completion
// record. When `encode` throws: `stats.badFrames` + 1, the warning
// "downlinkEncodeFailed" ("downlink response encode failed: " + the error's
// text, in "relay.data", corr the full connID, field "eco"), the completion
// record with outcome "encodeFailed" at level error, and nothing is sent.
support::Task<void> deliverService(EngineReplying& engine, IngressBinding binding, ServiceDelivery delivery,
                                   std::function<support::Bytes()> encode);

// The same delivery by the response send, done when it returns (nothing to
// await: a handler's frame calls it without a task of its own). For a
// delivery without a lane reply operation; `agentModelReply` is not used.
// Takes the delivery's texts (moved from, not copied).
void deliverServiceNow(EngineReplying& engine, const IngressBinding& binding, ServiceDelivery&& delivery,
                       const std::function<support::Bytes()>& encode);

// The "downlinkEncodeFailed" record and the `badFrames` count of a reply that
// could not be encoded (also written by answers that have no completion record).
void recordEncodeFailure(EngineReplying& engine, const support::Uuid& connID, std::string_view eco,
                         std::string_view errorText);

// --- the replies as a face -----------------------------------------------------------------

// What a handler that answers devices needs of the engine for its replies,
// so that it names them and not the whole engine. Each does what the function
// of the same name above does.
class DeviceReplies {
 public:
  virtual ~DeviceReplies() = default;
  virtual void sendResponse(const IngressBinding& binding, const support::Uuid& connID, support::Bytes reply) = 0;
  // `sendResponse` with the reply's read and git traces.
  virtual void sendTracedResponse(const IngressBinding& binding, const support::Uuid& connID, support::Bytes reply,
                                  std::optional<DownlinkReadTrace> read, std::optional<GitDownlinkTrace> git) = 0;
  virtual void sendResponseTo(const IngressBinding& binding, const support::Uuid& connID,
                              const support::Uuid& generation, support::Bytes reply,
                              std::optional<DownlinkReadTrace> read, std::optional<GitDownlinkTrace> git,
                              std::function<bool()> isCurrent) = 0;
  virtual void completeService(ServiceCompletion&& completion) = 0;
  virtual support::Task<void> deliverService(IngressBinding binding, ServiceDelivery delivery,
                                             std::function<support::Bytes()> encode) = 0;
  virtual void deliverServiceNow(const IngressBinding& binding, ServiceDelivery&& delivery,
                                 const std::function<support::Bytes()>& encode) = 0;
  virtual void recordEncodeFailure(const support::Uuid& connID, std::string_view eco, std::string_view errorText) = 0;
  // `stats.badFrames` + 1, for a request that gets no reply.
  virtual void countBadFrame() = 0;
  // `stats.commandsHandled` + 1, for a command its bridge answered.
  virtual void countCommandHandled() = 0;
};

// The engine's replies: the functions above over `engine`, which outlives it.
class EngineReplies final : public DeviceReplies {
 public:
  explicit EngineReplies(EngineReplying& engine) : engine_(engine) {}
  void sendResponse(const IngressBinding& binding, const support::Uuid& connID, support::Bytes reply) override;
  void sendTracedResponse(const IngressBinding& binding, const support::Uuid& connID, support::Bytes reply,
                          std::optional<DownlinkReadTrace> read, std::optional<GitDownlinkTrace> git) override;
  void sendResponseTo(const IngressBinding& binding, const support::Uuid& connID, const support::Uuid& generation,
                      support::Bytes reply, std::optional<DownlinkReadTrace> read, std::optional<GitDownlinkTrace> git,
                      std::function<bool()> isCurrent) override;
  void completeService(ServiceCompletion&& completion) override;
  support::Task<void> deliverService(IngressBinding binding, ServiceDelivery delivery,
                                     std::function<support::Bytes()> encode) override;
  void deliverServiceNow(const IngressBinding& binding, ServiceDelivery&& delivery,
                         const std::function<support::Bytes()>& encode) override;
  void recordEncodeFailure(const support::Uuid& connID, std::string_view eco, std::string_view errorText) override;
  void countBadFrame() override;
  void countCommandHandled() override;

 private:
  EngineReplying& engine_;
};

}  // namespace varn::connector
