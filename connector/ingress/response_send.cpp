// The response send, the service delivery and the service-completion record.

#include "connector/ingress/response_send.h"

#include <utility>

#include "connector/engine/components/connector_transports.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_state.h"
#include "connector/ingress/ingress_internal.h"
#include "connector/scheduling/outbound_send_order.h"
#include "observability/log_store.h"
#include "support/error_description.h"

namespace varn::connector {

using observability::LogLevel;
using observability::PublicValue;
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
  core.outboundOrder().submit(core.transports().makeDownlinkJob(binding, connID, generation, std::move(reply),
                                                               OutboundSendOrder::Priority::response, std::move(git),
                                                               std::move(read), std::nullopt, std::move(isCurrent),
                                                               true));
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

namespace {

// Every reply writes a completion record, whose message and event are longer
// than a short string and whose fields take a block of their own: each thread
// keeps one record whose texts and field list keep their room from one
// completion to the next. A sink takes the record by reference and copies
// what it keeps, so every sink sees the same record as a fresh one would be;
// a completion written while this thread's record is being written (from
// inside a sink) gets a fresh record.
struct CompletionRecord {
  observability::LogRecord record;
  bool busy = false;
  // Only `completeService` writes the kept record (a sink reads it): once
  // its fixed texts are in, they stay, and its fields hold the keys it last
  // took, which `keys` names (the set of optional keys present; -1 before
  // the first), with the short id of `connID` when one of them is "connID".
  bool stamped = false;
  int keys = -1;
  support::Uuid connID;
};
thread_local CompletionRecord completionRecord;

void assignText(std::string& text, std::string_view value) {
  if (text != value) text.assign(value);
}

void assignText(std::optional<std::string>& text, std::string_view value) {
  if (text) {
    assignText(*text, value);
  } else {
    text.emplace(value);
  }
}

// A field of the record and the text it takes.
struct CompletionField {
  std::string_view key;
  std::string* text;
};

}  // namespace

void completeService(EngineCore& core, ServiceCompletion&& completion) {
  // One reading of the clock stamps the record and ends its duration.
  const support::Date now = core.now();
  CompletionRecord& kept = completionRecord;
  std::optional<observability::LogRecord> fresh;
  observability::LogRecord& record = kept.busy ? fresh.emplace() : kept.record;
  struct Release {
    bool* busy;
    ~Release() {
      if (busy) *busy = false;
    }
  } release{kept.busy ? nullptr : &kept.busy};
  kept.busy = true;

  record.ts = now;
  record.level = completion.level;
  const bool keptRecord = &record == &kept.record;
  if (!keptRecord || !kept.stamped) {
    assignText(record.category, "kiv.service");
    assignText(record.message, "kiv service completed");
    assignText(record.event, "serviceCompleted");
    if (keptRecord) kept.stamped = true;
  }
  record.durationMs = millisecondsBetween(completion.started, now);
  record.corr = std::move(completion.corr);
  // The keys are fixed but for the three optional ones: which of those are
  // present names the whole list. A fresh record has no fields yet; the
  // kept one names them only while its list is whole.
  const int keys = (completion.connID ? 1 : 0) | (completion.eco ? 2 : 0) | (completion.sourceMs ? 4 : 0);
  observability::LogFields& fields = record.fields;
  const bool same = keptRecord && kept.keys == keys;
  // A connection's replies mostly follow one another: the kept connID field
  // then holds its short id already (the first field, by its key).
  const bool sameConn = same && completion.connID && kept.connID == *completion.connID;
  if (keptRecord) kept.keys = -1;
  // The fields in their keys' order; a text left out stays as it is.
  std::string prefix;
  std::string sourceMs;
  CompletionField wanted[5];
  std::size_t count = 0;
  if (completion.connID) {
    if (sameConn) {
      if (!record.corr) record.corr = std::get<PublicValue>(fields.begin()->second).text;
      wanted[count++] = {"connID", nullptr};
    } else {
      prefix = shortID(*completion.connID);
      if (!record.corr) record.corr = prefix;
      wanted[count++] = {"connID", &prefix};
    }
  }
  if (completion.eco) wanted[count++] = {"eco", &*completion.eco};
  wanted[count++] = {"outcome", &completion.outcome};
  wanted[count++] = {"service", &completion.service};
  if (completion.sourceMs) {
    sourceMs = std::to_string(*completion.sourceMs);
    wanted[count++] = {"sourceMs", &sourceMs};
  }
  if (same) {
    // A thread's completions mostly take the fields of the one before: the
    // entries stay, each taking its new text unless it holds that text
    // already, as a service's name or outcome mostly does (no key made, no
    // order checked, no entry moved).
    auto entry = fields.begin();
    for (std::size_t i = 0; i < count; ++i, ++entry) {
      std::string& text = std::get<PublicValue>(entry->second).text;
      if (wanted[i].text && text != *wanted[i].text) text = std::move(*wanted[i].text);
    }
  } else {
    // Added in the keys' order, each at the end of one block.
    fields.clear();
    fields.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      fields.emplace_hint(fields.end(), wanted[i].key, PublicValue{std::move(*wanted[i].text)});
    }
  }
  if (keptRecord && completion.connID) kept.connID = *completion.connID;
  if (keptRecord) kept.keys = keys;
  core.logSink()->write(record);
}

void recordEncodeFailure(EngineCore& core, const support::Uuid& connID, std::string_view eco,
                         std::string_view errorText) {
  core.withState([](EngineBox& box) { box.stats.badFrames += 1; });
  core.log(LogLevel::warning, "relay.data", "downlink response encode failed: " + std::string(errorText),
           std::string("downlinkEncodeFailed"), {{"eco", public_(std::string(eco))}}, connID.text());
}

namespace {

// A threadCatalog reply with a correlation is traced as its response.
std::optional<DownlinkReadTrace> deliveryReadTrace(const ServiceDelivery& delivery) {
  if (delivery.service == "threadCatalog" && delivery.corr) {
    return DownlinkReadTrace{"threadCatalogResponse", *delivery.corr};
  }
  return std::nullopt;
}

// The delivery's completion record; its texts are read no more: moved in.
ServiceCompletion deliveryCompletion(ServiceDelivery& delivery) {
  return ServiceCompletion{std::move(delivery.service),
                           std::string(),
                           delivery.started,
                           delivery.sourceMs,
                           std::string(support::rawValue(delivery.eco)),
                           std::move(delivery.corr),
                           delivery.connID,
                           LogLevel::info};
}

// The reply, or nullopt once its encoding failed and was recorded (with the
// completion record "encodeFailed").
std::optional<support::Bytes> encodeDelivery(EngineCore& core, const support::Uuid& connID,
                                             ServiceCompletion& completion,
                                             const std::function<support::Bytes()>& encode) {
  try {
    return encode();
  } catch (...) {
    recordEncodeFailure(core, connID, *completion.eco, support::describeError(std::current_exception()));
    completion.outcome = "encodeFailed";
    completion.level = LogLevel::error;
    completeService(core, std::move(completion));
    return std::nullopt;
  }
}

void completeDelivery(EngineCore& core, ServiceDelivery& delivery, ServiceCompletion& completion) {
  if (delivery.outcome && delivery.level) {
    completion.outcome = std::move(*delivery.outcome);
    completion.level = *delivery.level;
    completeService(core, std::move(completion));
  }
}

}  // namespace

void deliverServiceNow(EngineCore& core, const IngressBinding& binding, ServiceDelivery&& delivery,
                       const std::function<support::Bytes()>& encode) {
  std::optional<DownlinkReadTrace> read = deliveryReadTrace(delivery);
  ServiceCompletion completion = deliveryCompletion(delivery);
  std::optional<support::Bytes> reply = encodeDelivery(core, delivery.connID, completion, encode);
  if (!reply) return;
  sendResponse(core, binding, delivery.connID, std::move(*reply), std::move(read));
  completeDelivery(core, delivery, completion);
}

support::Task<void> deliverService(EngineCore& core, IngressBinding binding, ServiceDelivery delivery,
                                   std::function<support::Bytes()> encode) {
  if (!delivery.agentModelReply) {
    deliverServiceNow(core, binding, std::move(delivery), encode);
    co_return;
  }
  std::optional<DownlinkReadTrace> read = deliveryReadTrace(delivery);
  ServiceCompletion completion = deliveryCompletion(delivery);
  std::optional<support::Bytes> reply = encodeDelivery(core, delivery.connID, completion, encode);
  if (!reply) co_return;
  try {
    co_await delivery.agentModelReply(std::move(*reply), delivery.cutoff, read);
  } catch (...) {
    if (support::isCancellation(std::current_exception())) throw;
  }
  completeDelivery(core, delivery, completion);
}

}  // namespace varn::connector
