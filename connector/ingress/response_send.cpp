// The response send, the service delivery and the service-completion record.

#include "connector/ingress/response_send.h"

#include <array>
#include <charconv>
#include <utility>

#include "connector/engine/components/connector_transports.h"
#include "connector/engine/engine_service.h"
#include "connector/ingress/ingress_internal.h"
#include "connector/scheduling/outbound_send_order.h"
#include "observability/log_store.h"
#include "support/error_description.h"

namespace varn::connector {

using observability::LogLevel;
using observability::PublicValue;
using observability::public_;
using namespace ingress_detail;

namespace {

// The job of a reply, queued; what it is made of is handed on, not moved
// again on the way.
void queueResponse(EngineReplying& engine, const IngressBinding& binding, const support::Uuid& connID,
                   const support::Uuid& generation, support::Bytes&& reply, std::optional<DownlinkReadTrace>&& read,
                   std::optional<GitDownlinkTrace>&& git, std::function<bool()>&& isCurrent) {
  engine.outboundOrder().submit(engine.transports().makeDownlinkJob(binding, connID, generation, std::move(reply),
                                                               OutboundSendOrder::Priority::response, std::move(git),
                                                               std::move(read), std::nullopt, std::move(isCurrent),
                                                               true));
}

// The response send (`sendResponse`).
void respond(EngineReplying& engine, const IngressBinding& binding, const support::Uuid& connID, support::Bytes&& reply,
             std::optional<DownlinkReadTrace>&& read, std::optional<GitDownlinkTrace>&& git) {
  const std::optional<support::Uuid> generation = engine.replyGeneration(binding, connID);
  if (!generation) return;
  queueResponse(engine, binding, connID, *generation, std::move(reply), std::move(read), std::move(git), nullptr);
}

}  // namespace

void sendResponse(EngineReplying& engine, const IngressBinding& binding, const support::Uuid& connID, support::Bytes reply,
                  std::optional<DownlinkReadTrace> read, std::optional<GitDownlinkTrace> git) {
  respond(engine, binding, connID, std::move(reply), std::move(read), std::move(git));
}

void sendResponseTo(EngineReplying& engine, const IngressBinding& binding, const support::Uuid& connID,
                    const support::Uuid& generation, support::Bytes reply, std::optional<DownlinkReadTrace> read,
                    std::optional<GitDownlinkTrace> git, std::function<bool()> isCurrent) {
  queueResponse(engine, binding, connID, generation, std::move(reply), std::move(read), std::move(git),
                std::move(isCurrent));
}

void recordReadRouted(EngineReplying& engine, const support::Uuid& connID, std::string_view kind,
                      const support::Uuid& requestID, std::uint32_t seq, support::Instant enqueuedAt,
                      std::optional<std::string_view> lane) {
  observability::LogFields fields{
      {"kind", public_(std::string(kind))},
      {"request", public_(shortID(requestID))},
      {"seq", public_(std::to_string(seq))},
      {"ingressMs", public_(std::to_string(millisecondsBetween(enqueuedAt, engine.logging().clock().monotonicNow())))}};
  if (lane) fields.insert_or_assign("lane", public_(std::string(*lane)));
  engine.logging().log(LogLevel::info, "relay.data", "read request reached Kiv routing", std::string("readRequestRouted"),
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
  // Only `writeCompletion` writes the kept record (a sink reads it): once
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

// A text the record takes: moved from a string of its own when it has one
// (read no more), else copied from where it lies.
struct CompletionText {
  CompletionText(std::string& text) : view(text), owned(&text) {}
  CompletionText(std::string_view text) : view(text) {}
  CompletionText(const char* text) : view(text) {}

  std::string_view view;
  std::string* owned = nullptr;

  void assignTo(std::string& field) const {
    if (field.size() == view.size() && std::char_traits<char>::compare(field.data(), view.data(), view.size()) == 0) {
      return;
    }
    if (owned) {
      field = std::move(*owned);
    } else {
      field.assign(view);
    }
  }
  std::string take() const { return owned ? std::move(*owned) : std::string(view); }
};

// What one completion record says: a completion's or a delivery's texts, and
// its correlation, which the record takes.
struct CompletionParts {
  CompletionText service;
  CompletionText outcome;
  support::Date started;
  std::optional<std::int64_t> sourceMs;
  std::optional<CompletionText> eco;
  std::optional<std::string>& corr;
  const support::Uuid* connID;
  LogLevel level;
};

// A field of the record and the text it takes (none: it keeps the one it
// holds).
struct CompletionField {
  std::string_view key;
  const CompletionText* text;
};

void writeCompletion(EngineReplying& engine, const CompletionParts& completion) {
  // One reading of the clock stamps the record and ends its duration.
  const support::Date now = engine.logging().now();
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
  if (record.corr && completion.corr) {
    *record.corr = std::move(*completion.corr);
  } else {
    record.corr = std::move(completion.corr);
  }
  // The keys are fixed but for the three optional ones: which of those are
  // present names the whole list. A fresh record has no fields yet; the
  // kept one names them only while its list is whole.
  const support::Uuid* const connID = completion.connID;
  const int keys = (connID ? 1 : 0) | (completion.eco ? 2 : 0) | (completion.sourceMs ? 4 : 0);
  observability::LogFields& fields = record.fields;
  const bool same = keptRecord && kept.keys == keys;
  // A connection's replies mostly follow one another: the kept connID field
  // then holds its short id already (the first field, by its key).
  const bool sameConn = same && connID && kept.connID == *connID;
  if (keptRecord) kept.keys = -1;
  // The fields in their keys' order. The connection's text is made only when
  // the kept field does not hold its short id (its first 12 characters).
  std::array<char, 36> connText;
  char sourceDigits[24];  // a 64-bit number's digits and sign
  CompletionText prefix("");
  CompletionText sourceMs("");
  CompletionField wanted[5];
  std::size_t count = 0;
  if (connID) {
    if (sameConn) {
      if (!record.corr) record.corr = std::get<PublicValue>(fields.begin()->second).text;
      wanted[count++] = {"connID", nullptr};
    } else {
      connText = connID->chars();
      prefix.view = std::string_view(connText.data(), 12);
      if (!record.corr) record.corr.emplace(prefix.view);
      wanted[count++] = {"connID", &prefix};
    }
  }
  if (completion.eco) wanted[count++] = {"eco", &*completion.eco};
  wanted[count++] = {"outcome", &completion.outcome};
  wanted[count++] = {"service", &completion.service};
  if (completion.sourceMs) {
    const char* const end =
        std::to_chars(sourceDigits, sourceDigits + sizeof sourceDigits, *completion.sourceMs).ptr;
    sourceMs.view = std::string_view(sourceDigits, static_cast<std::size_t>(end - sourceDigits));
    wanted[count++] = {"sourceMs", &sourceMs};
  }
  if (same) {
    // A thread's completions mostly take the fields of the one before: the
    // entries stay, each taking its new text unless it holds that text
    // already, as a service's name or outcome mostly does (no key made, no
    // order checked, no entry moved).
    auto entry = fields.begin();
    for (std::size_t i = 0; i < count; ++i, ++entry) {
      if (wanted[i].text) wanted[i].text->assignTo(std::get<PublicValue>(entry->second).text);
    }
  } else {
    // Added in the keys' order, each at the end of one block.
    fields.clear();
    fields.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      fields.emplace_hint(fields.end(), wanted[i].key, PublicValue{wanted[i].text->take()});
    }
  }
  if (keptRecord && connID) kept.connID = *connID;
  if (keptRecord) kept.keys = keys;
  engine.sink().write(record);
}

}  // namespace

void completeService(EngineReplying& engine, ServiceCompletion&& completion) {
  std::optional<CompletionText> eco;
  if (completion.eco) eco.emplace(*completion.eco);
  writeCompletion(engine, CompletionParts{completion.service, completion.outcome, completion.started,
                                        completion.sourceMs, eco, completion.corr,
                                        completion.connID ? &*completion.connID : nullptr, completion.level});
}

void recordEncodeFailure(EngineReplying& engine, const support::Uuid& connID, std::string_view eco,
                         std::string_view errorText) {
  engine.countBadFrame();
  engine.logging().log(LogLevel::warning, "relay.data", "downlink response encode failed: " + std::string(errorText),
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

// The delivery's completion record with `outcome` at `level`, written from
// the delivery's own texts (read no more).
void completeDelivery(EngineReplying& engine, ServiceDelivery& delivery, CompletionText outcome, LogLevel level) {
  writeCompletion(engine, CompletionParts{delivery.service, outcome, delivery.started, delivery.sourceMs,
                                        CompletionText(support::rawValue(delivery.eco)), delivery.corr,
                                        &delivery.connID, level});
}

// The reply, or nullopt once its encoding failed and was recorded (with the
// completion record "encodeFailed").
std::optional<support::Bytes> encodeDelivery(EngineReplying& engine, ServiceDelivery& delivery,
                                             const std::function<support::Bytes()>& encode) {
  try {
    return encode();
  } catch (...) {
    recordEncodeFailure(engine, delivery.connID, support::rawValue(delivery.eco),
                        support::describeError(std::current_exception()));
    completeDelivery(engine, delivery, "encodeFailed", LogLevel::error);
    return std::nullopt;
  }
}

// The record of a delivery that says its outcome and level.
void completeDelivered(EngineReplying& engine, ServiceDelivery& delivery) {
  if (delivery.outcome && delivery.level) completeDelivery(engine, delivery, *delivery.outcome, *delivery.level);
}

}  // namespace

void deliverServiceNow(EngineReplying& engine, const IngressBinding& binding, ServiceDelivery&& delivery,
                       const std::function<support::Bytes()>& encode) {
  std::optional<DownlinkReadTrace> read = deliveryReadTrace(delivery);
  std::optional<support::Bytes> reply = encodeDelivery(engine, delivery, encode);
  if (!reply) return;
  respond(engine, binding, delivery.connID, std::move(*reply), std::move(read), std::nullopt);
  completeDelivered(engine, delivery);
}

support::Task<void> deliverService(EngineReplying& engine, IngressBinding binding, ServiceDelivery delivery,
                                   std::function<support::Bytes()> encode) {
  if (!delivery.agentModelReply) {
    deliverServiceNow(engine, binding, std::move(delivery), encode);
    co_return;
  }
  std::optional<DownlinkReadTrace> read = deliveryReadTrace(delivery);
  std::optional<support::Bytes> reply = encodeDelivery(engine, delivery, encode);
  if (!reply) co_return;
  try {
    co_await delivery.agentModelReply(std::move(*reply), delivery.cutoff, read);
  } catch (...) {
    if (support::isCancellation(std::current_exception())) throw;
    // The reply is lost, but the service ran: its record still follows.
    engine.logging().logCaught("deliverService.laneReply", std::current_exception());
  }
  completeDelivered(engine, delivery);
}

void EngineReplies::sendResponse(const IngressBinding& binding, const support::Uuid& connID, support::Bytes reply) {
  connector::sendResponse(engine_, binding, connID, std::move(reply));
}

void EngineReplies::sendTracedResponse(const IngressBinding& binding, const support::Uuid& connID, support::Bytes reply,
                                       std::optional<DownlinkReadTrace> read, std::optional<GitDownlinkTrace> git) {
  connector::sendResponse(engine_, binding, connID, std::move(reply), std::move(read), std::move(git));
}

void EngineReplies::sendResponseTo(const IngressBinding& binding, const support::Uuid& connID,
                                   const support::Uuid& generation, support::Bytes reply,
                                   std::optional<DownlinkReadTrace> read, std::optional<GitDownlinkTrace> git,
                                   std::function<bool()> isCurrent) {
  connector::sendResponseTo(engine_, binding, connID, generation, std::move(reply), std::move(read), std::move(git),
                            std::move(isCurrent));
}

void EngineReplies::deliverServiceNow(const IngressBinding& binding, ServiceDelivery&& delivery,
                                      const std::function<support::Bytes()>& encode) {
  connector::deliverServiceNow(engine_, binding, std::move(delivery), encode);
}

void EngineReplies::countCommandHandled() { engine_.countCommandHandled(); }

void EngineReplies::completeService(ServiceCompletion&& completion) {
  connector::completeService(engine_, std::move(completion));
}

support::Task<void> EngineReplies::deliverService(IngressBinding binding, ServiceDelivery delivery,
                                                  std::function<support::Bytes()> encode) {
  return connector::deliverService(engine_, std::move(binding), std::move(delivery), std::move(encode));
}

void EngineReplies::recordEncodeFailure(const support::Uuid& connID, std::string_view eco, std::string_view errorText) {
  connector::recordEncodeFailure(engine_, connID, eco, errorText);
}

void EngineReplies::countBadFrame() { engine_.countBadFrame(); }

}  // namespace varn::connector
