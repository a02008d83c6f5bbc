// The response send, the service delivery and the service-completion record.

#include "connector/ingress/response_send.h"

#include <utility>
#include <vector>

#include "connector/engine/components/connector_transports.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_state.h"
#include "connector/ingress/ingress_internal.h"
#include "connector/scheduling/outbound_send_order.h"
#include "support/error_description.h"

namespace varn::connector {

using observability::LogLevel;
using observability::public_;
using namespace ingress_detail;

void sendResponse(EngineCore& core, const IngressBinding& binding, const support::Uuid& connID, support::Bytes reply,
                  std::optional<DownlinkReadTrace> read, std::optional<GitDownlinkTrace> git) {
  const std::optional<support::Uuid> generation = core.replyGeneration(binding, connID);
  if (!generation) return;
  sendResponseTo(core, binding, connID, *generation, std::move(reply), std::move(read), std::move(git));
}

void sendResponseTo(EngineCore& core, const IngressBinding& binding, const support::Uuid& connID,
                    const support::Uuid& generation, support::Bytes reply, std::optional<DownlinkReadTrace> read,
                    std::optional<GitDownlinkTrace> git, std::function<bool()> isCurrent) {
  std::vector<OutboundSendOrder::Job> jobs;
  jobs.push_back(core.transports().makeDownlinkJob(binding, connID, generation, std::move(reply),
                                                   OutboundSendOrder::Priority::response, std::move(git),
                                                   std::move(read), std::nullopt, std::move(isCurrent), true));
  core.outboundOrder().enqueue(std::move(jobs));
}

void recordReadRouted(EngineCore& core, const support::Uuid& connID, std::string_view kind,
                      const support::Uuid& requestID, std::uint32_t seq, support::Instant enqueuedAt,
                      std::optional<std::string_view> lane) {
  observability::LogFields fields{
      {"kind", public_(std::string(kind))},
      {"request", public_(shortID(requestID))},
      {"seq", public_(std::to_string(seq))},
      {"ingressMs", public_(std::to_string(millisecondsBetween(enqueuedAt, core.clock().monotonicNow())))}};
  if (lane) fields.insert_or_assign("lane", public_(std::string(*lane)));
  core.log(LogLevel::info, "relay.data", "read request reached Kiv routing", std::string("readRequestRouted"),
           std::move(fields), shortID(connID));
}

void completeService(EngineCore& core, ServiceCompletion completion) {
  const std::int64_t durationMs = millisecondsBetween(completion.started, core.now());
  // Added in the keys' order, each at the end.
  observability::LogFields fields;
  std::optional<std::string> corr = std::move(completion.corr);
  if (completion.connID) {
    std::string prefix = shortID(*completion.connID);
    if (!corr) corr = prefix;
    fields.emplace_hint(fields.end(), "connID", public_(std::move(prefix)));
  }
  if (completion.eco) fields.emplace_hint(fields.end(), "eco", public_(std::move(*completion.eco)));
  fields.emplace_hint(fields.end(), "outcome", public_(std::move(completion.outcome)));
  fields.emplace_hint(fields.end(), "service", public_(std::move(completion.service)));
  if (completion.sourceMs) fields.emplace_hint(fields.end(), "sourceMs", public_(std::to_string(*completion.sourceMs)));
  core.log(completion.level, "kiv.service", "kiv service completed", std::string("serviceCompleted"),
           std::move(fields), std::move(corr), durationMs);
}

void recordEncodeFailure(EngineCore& core, const support::Uuid& connID, std::string_view eco,
                         std::string_view errorText) {
  core.withState([](EngineBox& box) { box.stats.badFrames += 1; });
  core.log(LogLevel::warning, "relay.data", "downlink response encode failed: " + std::string(errorText),
           std::string("downlinkEncodeFailed"), {{"eco", public_(std::string(eco))}}, connID.text());
}

support::Task<void> deliverService(EngineCore& core, IngressBinding binding, ServiceDelivery delivery,
                                   std::function<support::Bytes()> encode) {
  std::optional<DownlinkReadTrace> read;
  if (delivery.service == "threadCatalog" && delivery.corr) {
    read = DownlinkReadTrace{"threadCatalogResponse", *delivery.corr};
  }
  // The delivery's texts are read no more: moved into the record.
  ServiceCompletion completion{std::move(delivery.service),
                               "",
                               delivery.started,
                               delivery.sourceMs,
                               std::string(support::rawValue(delivery.eco)),
                               std::move(delivery.corr),
                               delivery.connID,
                               LogLevel::info};
  std::optional<support::Bytes> reply;
  try {
    reply = encode();
  } catch (...) {
    recordEncodeFailure(core, delivery.connID, *completion.eco, support::describeError(std::current_exception()));
    completion.outcome = "encodeFailed";
    completion.level = LogLevel::error;
    completeService(core, std::move(completion));
    co_return;
  }
  if (delivery.agentModelReply) {
    try {
      co_await delivery.agentModelReply(std::move(*reply), delivery.cutoff, read);
    } catch (...) {
      if (support::isCancellation(std::current_exception())) throw;
    }
  } else {
    sendResponse(core, binding, delivery.connID, std::move(*reply), read);
  }
  if (delivery.outcome && delivery.level) {
    completion.outcome = std::move(*delivery.outcome);
    completion.level = *delivery.level;
    completeService(core, std::move(completion));
  }
}

}  // namespace varn::connector
