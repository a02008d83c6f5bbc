/*
 * Turns the events of one relay leg into flat text records and hands each to a report callback.
 * The event methods build their own fields and pass them through emit, which stamps the common
 * ones and measures elapsed time from the instant fixed at construction. Two pieces of shared
 * state, the current phase and the first termination, feed the closing records. The mutex covers
 * only access to them, so the callback runs unlocked.
 */
#include "connector/transport/relay_connection_observation.h"

#include <chrono>
#include <cmath>
#include <variant>

#include "net/tolm_net_log.h"
#include "net/url_transport_error.h"
#include "pairing/relay_frame.h"
#include "support/error.h"
#include "support/error_description.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::connector {

namespace {

// duration_cast drops the fraction instead of rounding: a span of 1999 microseconds gives 1.
std::int64_t wholeMilliseconds(support::Duration span) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

RelayConnectionObservation::Report defaultReport() {
  return [](ObservationFields fields) {
    observability::LogFields logged;
    for (auto& [key, value] : fields) logged.emplace(key, observability::public_(std::move(value)));
    net::TolmNetLog::emit(net::TolmNetLog::Event::connect, observability::LogLevel::info, std::nullopt,
                          std::move(logged));
  };
}

// An absent status is written as "0", so the field is present in the record either way.
std::string statusText(std::optional<int> status) { return std::to_string(status.value_or(0)); }

}  // namespace

// A null clock or an empty report selects the default. Members are initialised in the order the
// class declares them, so clock_ has to stay declared before started_, which reads it.
RelayConnectionObservation::RelayConnectionObservation(std::string lane, bool tracesNativeReads,
                                                       bool tracesReadV2Control, Report report,
                                                       std::shared_ptr<support::Clock> clock)
    : clock_(clock ? std::move(clock) : support::systemClock()),
      attempt_(support::Uuid::random().text()),
      lane_(std::move(lane)),
      tracesNativeReads_(tracesNativeReads),
      tracesReadV2Control_(tracesReadV2Control),
      report_(report ? std::move(report) : defaultReport()),
      started_(clock_->monotonicNow()) {}

void RelayConnectionObservation::emit(const std::string& name, ObservationFields fields, support::Instant at) const {
  // Twelve characters of the UUID text are its first eight hex digits, the hyphen and three more
  // digits.
  fields["attempt"] = attempt_.substr(0, 12);
  fields["lane"] = lane_;
  fields["phase"] = name;
  fields["elapsedMs"] = std::to_string(wholeMilliseconds(at - started_));
  report_(std::move(fields));
}

void RelayConnectionObservation::enterPhase(const std::string& phase, ObservationFields fields) {
  {
    // The lock ends before emit because the mutex is not recursive: a report that called phase()
    // would otherwise deadlock. With two threads entering phases at once, the records may
    // therefore come out in another order than the phases were stored.
    std::lock_guard lock(mutex_);
    phase_ = phase;
  }
  emit(phase, std::move(fields), clock_->monotonicNow());
}

// Passing `at` dates the event when it happened, not when it is recorded: an instant 1500 ms after
// creation gives elapsedMs "1500" however late the call comes.
void RelayConnectionObservation::trace(const std::string& event, ObservationFields fields,
                                       std::optional<support::Instant> at) {
  emit(event, std::move(fields), at.value_or(clock_->monotonicNow()));
}

void RelayConnectionObservation::noteTermination(const std::string& text) {
  std::lock_guard lock(mutex_);
  // An empty text also counts as noted, since the test is whether a value exists, not what it
  // holds.
  if (!firstTermination_) firstTermination_ = text;
}

void RelayConnectionObservation::closing() {
  std::string phase;
  std::optional<std::string> termination;
  {
    // Both values are copied under one lock, so the record shows a phase and a termination that
    // held at the same moment. The "ownerClose" fallback is not stored; a later nativeCompleted
    // still reports "none".
    std::lock_guard lock(mutex_);
    phase = phase_;
    termination = firstTermination_;
  }
  emit("localClose", {{"lastPhase", phase}, {"firstTermination", termination.value_or("ownerClose")}},
       clock_->monotonicNow());
}

RelayConnectionObservation::ReceiveMark RelayConnectionObservation::makeReceiveMark() const {
  const double unixSeconds = clock_->now().unixSeconds();
  const auto uptime = clock_->monotonicNow().time_since_epoch();
  // Truncation keeps whole milliseconds: 12.3456 s gives 12345. The two clocks are read one after
  // the other, so the marks are close but not simultaneous.
  return ReceiveMark{static_cast<std::int64_t>(std::trunc(unixSeconds * 1000.0)),
                     static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(uptime).count())};
}

void RelayConnectionObservation::nativeDataReceived(support::ByteView message) {
  if (!tracesNativeReads_) return;
  ObservationFields fields{{"atUnixMs", std::to_string(makeReceiveMark().unixMs)},
                           {"bytes", std::to_string(message.size())}};
  // Only the header is decoded, so the payload is not examined; the min keeps the range valid for
  // a message shorter than a header. A 1000-byte message is decoded from its first 22 bytes but
  // still reports "bytes" as "1000".
  const auto head = message.first(std::min(message.size(), pairing::RelayFrame::headerSize));
  const auto decoded = pairing::RelayFrame::decodeView(head);
  if (const auto* error = std::get_if<pairing::RelayFrameError>(&decoded)) {
    fields["frameError"] = std::string(support::rawValue(*error));
    emit("readV2NativeReceive", std::move(fields), clock_->monotonicNow());
    return;
  }
  const auto& header = std::get<pairing::RelayFrameView>(decoded).header;
  if (header.type != pairing::RelayFrameType::data) return;
  fields["conn"] = header.connID.text().substr(0, 12);
  fields["seq"] = std::to_string(header.seq);
  emit("readV2NativeReceive", std::move(fields), clock_->monotonicNow());
}

void RelayConnectionObservation::webSocketOpened(std::optional<int> httpStatus) {
  {
    // From here closing reports "webSocketOpened" as the last phase until enterPhase replaces it.
    std::lock_guard lock(mutex_);
    phase_ = "webSocketOpened";
  }
  emit("webSocketOpened", {{"httpStatus", statusText(httpStatus)}}, clock_->monotonicNow());
}

void RelayConnectionObservation::webSocketClosed(int closeCode) {
  // Leaves the phase and the first termination as they are; a caller that wants the close
  // remembered must call noteTermination.
  emit("webSocketClosed", {{"closeCode", std::to_string(closeCode)}}, clock_->monotonicNow());
}

void RelayConnectionObservation::nativeCompleted(std::exception_ptr error, std::optional<int> httpStatus) {
  // firstTermination() takes the mutex itself, so this method must not hold it here.
  emit("nativeCompleted",
       {{"errorCode", error ? errorCode(error) : "none"},
        {"httpStatus", statusText(httpStatus)},
        {"firstTermination", firstTermination().value_or("none")}},
       clock_->monotonicNow());
}

void RelayConnectionObservation::nativeMetrics(const std::vector<TransactionMetrics>& transactions) {
  const auto span = [](ObservationFields& fields, const char* key, const std::optional<support::Instant>& from,
                       const std::optional<support::Instant>& to) {
    // An unmeasured span leaves its key out instead of writing "0", which keeps it distinct from a
    // span shorter than a millisecond.
    if (from && to) fields[key] = std::to_string(wholeMilliseconds(*to - *from));
  };
  // Each transaction gets its own record, numbered from 0. Its elapsedMs is the time of reporting,
  // not the time of the transaction.
  for (std::size_t i = 0; i < transactions.size(); ++i) {
    const auto& t = transactions[i];
    ObservationFields fields{{"transaction", std::to_string(i)},
                             {"reused", t.reused ? "true" : "false"},
                             {"proxy", t.proxy ? "true" : "false"}};
    span(fields, "dnsMs", t.domainLookupStart, t.domainLookupEnd);
    span(fields, "connectMs", t.connectStart, t.connectEnd);
    span(fields, "tlsMs", t.secureConnectionStart, t.secureConnectionEnd);
    span(fields, "requestToResponseMs", t.requestStart, t.responseStart);
    emit("nativeMetrics", std::move(fields), clock_->monotonicNow());
  }
}

std::string RelayConnectionObservation::phase() const {
  std::lock_guard lock(mutex_);
  return phase_;
}

std::optional<std::string> RelayConnectionObservation::firstTermination() const {
  std::lock_guard lock(mutex_);
  return firstTermination_;
}

std::string RelayConnectionObservation::errorCode(const std::exception_ptr& error) {
  if (!error) return "none";
  // Cancellation is tested before the rethrow so that it gets its own code whatever exception type
  // carries it.
  if (support::isCancellation(error)) return "taskCancelled";
  try {
    std::rethrow_exception(error);
  } catch (const net::URLTransportError& e) {
    // A URL error with code -1001 gives "NSURLError:-1001"; other transport errors give their
    // domain without the number.
    if (e.isURLError()) return "NSURLError:" + std::to_string(e.code());
    return e.domain();
  } catch (const support::Error& e) {
    return e.domain();
  } catch (const std::exception& e) {
    return support::errorTypeName(e);
  } catch (...) {
    return "unknown";
  }
}

namespace RegisterAdmissionClient {
// Status and code must both match exactly: 401 with "registration_disabled", or 503 without a
// code, does not stop retries.
bool stopsRetry(int status, const std::optional<std::string>& code) {
  if (!code) return false;
  return (status == 503 && *code == "registration_disabled") || (status == 401 && *code == "bad_register_key");
}
}  // namespace RegisterAdmissionClient

}  // namespace varn::connector
