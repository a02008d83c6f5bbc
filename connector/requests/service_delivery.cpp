/*
 * Turns one finished device request into a reply and a log record. deliverService runs the
 * encoder, passes the bytes either to the caller's lane operation or to the response send, and
 * then writes the completion record. An encoder that throws is diverted to encodeFailed, which
 * writes its own version of that record instead. Start times and durations must come from the same
 * engine clock, which is why handlers take their start from now().
 */
#include "connector/requests/service_delivery.h"

#include <cmath>
#include <exception>
#include <utility>

#include "connector/engine/engine_core.h"
#include "connector/engine/engine_state.h"
#include "support/enum_names.h"

namespace varn::connector::requests {

namespace {

using observability::LogLevel;
using observability::public_;

}  // namespace

// An exception_ptr cannot be read directly, so the error is rethrown and caught by type. A null
// pointer skips the rethrow and ends at the same text as a foreign exception.
std::string errorDescription(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown error";
}

std::string shortConnID(const support::Uuid& connID) { return connID.text().substr(0, 12); }

ServiceDelivery::ServiceDelivery(EngineCore& core, ResponseSend responseSend)
    : core_(core), responseSend_(std::move(responseSend)) {}

support::Date ServiceDelivery::now() const { return core_.now(); }

std::int64_t ServiceDelivery::millisecondsSince(support::Date started) const {
  // Dates are seconds in a double: a difference of 40 ms reads as 39.99999...
  // ms, so count whole microseconds first, then truncate to milliseconds.
  const auto micros = static_cast<std::int64_t>(std::llround(core_.now().secondsSince(started) * 1e6));
  // Integer division drops the remainder: 1,999 microseconds give 1 ms, 2,000 give 2.
  return micros / 1000;
}

void ServiceDelivery::writeCompletion(const ServiceCompletion& completion) const {
  if (!completion.outcome || !completion.level) return;
  const std::string conn = shortConnID(completion.connID);
  observability::LogFields fields{{"service", public_(completion.service)},
                                  {"outcome", public_(*completion.outcome)},
                                  {"connID", public_(conn)},
                                  {"eco", public_(std::string(support::rawValue(completion.eco)))}};
  // Without a source call the field is left out, so a reader can tell "no source ran" from a
  // source that took 0 ms.
  if (completion.sourceMs) fields.emplace("sourceMs", public_(std::to_string(*completion.sourceMs)));
  // The duration is measured here, so after deliverService it covers encoding and the hand-over of
  // the reply too. Without a command or request id the short connection id stands in as
  // correlation.
  core_.log(*completion.level, "kiv.service", "kiv service completed", "serviceCompleted", std::move(fields),
            completion.corr ? *completion.corr : conn, millisecondsSince(completion.started));
}

void ServiceDelivery::encodeFailed(const ServiceCompletion& completion, const std::string& description) const {
  core_.withState([](EngineBox& box) { ++box.stats.badFrames; });
  core_.log(LogLevel::warning, "relay.data", "downlink response encode failed: " + description,
            "downlinkEncodeFailed", {{"eco", public_(std::string(support::rawValue(completion.eco)))}},
            completion.connID.text());
  // Only outcome and level change; service, correlation and start stay the request's. Setting both
  // also makes writeCompletion log a request that came without an outcome, such as a pending
  // receipt.
  ServiceCompletion failed = completion;
  failed.outcome = std::string(outcome::encodeFailed);
  failed.level = LogLevel::error;
  writeCompletion(failed);
}

support::Task<void> ServiceDelivery::sendResponse(IngressBinding binding, support::Bytes reply, support::Uuid connID,
                                                  std::optional<DownlinkReadTrace> read) const {
  // Calling an empty std::function would throw, so without a response send the task simply ends.
  if (!responseSend_) co_return;
  co_await responseSend_(std::move(binding), std::move(reply), connID, std::move(read));
}

// The encoder is taken by reference: the caller's function object must stay alive until this task
// has called it.
support::Task<void> ServiceDelivery::deliverService(IngressBinding binding, ServiceCompletion completion,
                                                    AgentModelReply agentModelReply,
                                                    std::optional<support::Instant> cutoff,
                                                    const std::function<support::Bytes()>& encode) const {
  std::optional<DownlinkReadTrace> read;
  if (completion.service == "threadCatalog" && completion.corr) {
    read = DownlinkReadTrace{"threadCatalogResponse", *completion.corr};
  }
  support::Bytes reply;
  std::exception_ptr failure;
  try {
    reply = encode();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    encodeFailed(completion, errorDescription(failure));
    co_return;
  }
  if (agentModelReply) {
    co_await agentModelReply(std::move(reply), cutoff, std::move(read));
  } else {
    const support::Uuid connID = completion.connID;
    co_await sendResponse(std::move(binding), std::move(reply), connID, std::move(read));
  }
  writeCompletion(completion);
}

}  // namespace varn::connector::requests
