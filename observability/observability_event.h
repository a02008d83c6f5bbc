#pragma once
// Typed observability events and the taps that receive them.
//
// An `ObservabilityEvent` is a small value (kind, category, time, optional
// duration and correlation key, privacy-marked fields). `ObservabilityCenter::
// record` hands it to each tap of the process default center; the default
// center has one tap, `TolmLogTap`, which writes the event to the default log
// store as a record whose level follows the event's kind.
//
// Thread-safety: `record` and `setDefault` may be called from any thread; the
// default slot's mutex is held only to read or replace the pointer, never while
// taps run. Taps run on the caller's thread, in list order.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "observability/log_record.h"
#include "observability/product_usage.h"
#include "observability/time_source.h"

namespace varn::observability {

// The category texts that log callers and events share.
struct ObservabilityCategory {
  static constexpr std::string_view appLifecycle = "app.lifecycle";
  static constexpr std::string_view appExit = "app.exit";
  static constexpr std::string_view hostConnection = "host.connection";
  static constexpr std::string_view bridgePaseo = "bridge.paseo";
  static constexpr std::string_view bridgeHappy = "bridge.happy";
  static constexpr std::string_view bridgeHerdr = "bridge.herdr";
  static constexpr std::string_view bridgeOpencode = "bridge.opencode";
  static constexpr std::string_view syncIssue = "sync.issue";
  static constexpr std::string_view cloudSync = "cloud.sync";
  static constexpr std::string_view account = "account";
  static constexpr std::string_view queueDispatch = "queue.dispatch";
  static constexpr std::string_view observability = "observability";
  static constexpr std::string_view productUsage = "product.usage";
  static constexpr std::string_view semanticProbe = "semantic.probe";
};

struct ObservabilityEvent {
  enum class Kind { appLifecycle, productUsage, hostConnection, bridgeError, syncIssue, queueDispatchFailure };
  VARN_ENUM_NAMES_IN_CLASS(Kind, appLifecycle, productUsage, hostConnection, bridgeError, syncIssue,
                           queueDispatchFailure)

  Kind kind = Kind::appLifecycle;
  std::string category;
  support::Date timestamp;
  std::optional<double> duration;  // seconds
  std::optional<std::string> corr;
  LogFields fields;

  friend bool operator==(const ObservabilityEvent&, const ObservabilityEvent&) = default;

  // A product-usage event: category "product.usage", public fields "name",
  // "release_channel" and, when given, "failure_reason".
  static ObservabilityEvent productUsage(ProductUsageEvent event, ReleaseChannel channel,
                                         std::optional<PairingFailureReason> reason,
                                         support::Date now = systemNow());
  // "relay_operation_started" without a result, "relay_operation_finished"
  // with one (adding outcome, stage, elapsed_ms and recovery_ms).
  static ObservabilityEvent relayOperation(RelayOperationMetric metric, ReleaseChannel channel,
                                           std::string appVersion, std::optional<RelayOperationResult> result,
                                           support::Date now = systemNow());

  // The product-usage payload this event carries, or no value when it is not
  // a well-formed product-usage event.
  std::optional<ProductUsagePayload> productUsagePayload() const;
};

class EventTap {
 public:
  virtual ~EventTap() = default;
  virtual void handle(const ObservabilityEvent& event) = 0;
};

// Writes each event to the default log store.
class TolmLogTap final : public EventTap {
 public:
  void handle(const ObservabilityEvent& event) override;

  // The record an event becomes: message and event name are the kind's name;
  // durationMs is the duration in milliseconds rounded half away from zero
  // (absent when the duration is absent, not finite or out of range).
  static LogRecord record(const ObservabilityEvent& event);
  static LogLevel level(const ObservabilityEvent& event);
};

class ObservabilityCenter {
 public:
  explicit ObservabilityCenter(std::vector<std::shared_ptr<EventTap>> taps);

  // The default center; before any `setDefault` it has one `TolmLogTap`.
  static std::shared_ptr<ObservabilityCenter> current();
  static void setDefault(std::shared_ptr<ObservabilityCenter> center);
  // Hands `event` to each tap of the default center, in order.
  static void record(const ObservabilityEvent& event);

  const std::vector<std::shared_ptr<EventTap>>& taps() const { return taps_; }

 private:
  const std::vector<std::shared_ptr<EventTap>> taps_;
};

}  // namespace varn::observability
