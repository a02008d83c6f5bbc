#pragma once
// The one way a device request's outcome leaves the engine on the main leg:
// the reply (handed to the lane's reply operation, or queued as one sealed
// downlink job of priority `response` through the response send) and one
// "serviceCompleted" record in category "kiv.service".
//
// `deliverService` never throws: an encoder that throws becomes a
// "downlinkEncodeFailed" warning, one more `badFrames` and a completion record
// with outcome "encodeFailed" at level error, whatever the caller asked for;
// nothing is sent then. A completion record is written only when both an
// outcome and a level are given (a command receipt still pending is answered
// without one).
//
// Thread-safe: it holds no state of its own. The engine core must outlive it.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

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

class EngineCore;

namespace requests {

// Outcome words of completion records; "encodeFailed" is written only here.
namespace outcome {
inline constexpr std::string_view ok = "ok";
inline constexpr std::string_view rejected = "rejected";
inline constexpr std::string_view noSource = "noSource";
inline constexpr std::string_view bridgeError = "bridgeError";
inline constexpr std::string_view encodeFailed = "encodeFailed";
}  // namespace outcome

// The lane's reply operation: payload, the read's cutoff, the read trace.
using AgentModelReply = std::function<support::Task<void>(support::Bytes, std::optional<support::Instant>,
                                                          std::optional<DownlinkReadTrace>)>;

// Steps 4 to 6 of the delivery: drop the reply of expired work, find the
// session generation, queue one `response` job. Supplied by frame ingress.
using ResponseSend = std::function<support::Task<void>(IngressBinding binding, support::Bytes reply,
                                                       support::Uuid connID, std::optional<DownlinkReadTrace> read)>;

// What the completion record says about one request.
struct ServiceCompletion {
  std::string service;
  std::optional<std::string> outcome;
  std::optional<observability::LogLevel> level;
  support::Date started;                  // engine clock when the engine took the request up
  std::optional<std::int64_t> sourceMs;   // the source's share, when one ran
  Ecosystem eco = Ecosystem::happy;
  std::optional<std::string> corr;        // command, request or operation id
  support::Uuid connID;
};

class ServiceDelivery {
 public:
  ServiceDelivery(EngineCore& core, ResponseSend responseSend);

  // Encodes the reply, hands it over (lane or response send) and writes the
  // completion record. Returns once the reply is queued, not written.
  support::Task<void> deliverService(IngressBinding binding, ServiceCompletion completion,
                                     AgentModelReply agentModelReply, std::optional<support::Instant> cutoff,
                                     const std::function<support::Bytes()>& encode) const;

  // The response send alone, for handlers that build their reply bytes themselves.
  support::Task<void> sendResponse(IngressBinding binding, support::Bytes reply, support::Uuid connID,
                                   std::optional<DownlinkReadTrace> read = std::nullopt) const;

  // The completion record, for handlers that end without a reply; nothing
  // unless both outcome and level are set.
  void writeCompletion(const ServiceCompletion& completion) const;

  // Whole milliseconds from `started` to the engine clock, truncated toward
  // zero; negative when `started` lies ahead.
  std::int64_t millisecondsSince(support::Date started) const;

  // The engine's wall clock.
  support::Date now() const;

  EngineCore& core() const { return core_; }

 private:
  void encodeFailed(const ServiceCompletion& completion, const std::string& description) const;

  EngineCore& core_;
  ResponseSend responseSend_;
};

// The first 12 characters of a connection id's text: the short correlation of
// completion and lane records.
std::string shortConnID(const support::Uuid& connID);

// The description of an error in log messages ("unknown error" for one that
// is no std::exception).
std::string errorDescription(const std::exception_ptr& error);

}  // namespace requests
}  // namespace varn::connector
