/*
 * Turns product-usage and relay results into events whose details travel as text fields, and reads
 * such events back into typed payloads. An event passed to `ObservabilityCenter::record` goes to
 * the taps of the center in a process-wide slot, and `TolmLogTap` converts it to a log record for
 * the default log store. The factories and `productUsagePayload` must agree on keys, texts and
 * public marking, because the payload is rebuilt from the fields alone. The slot is shared by all
 * threads, so it is touched only with its mutex held.
 */
#include "observability/observability_event.h"

#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

#include "observability/log_store.h"

namespace varn::observability {
namespace {

// A function-local static is initialized on first call, even when threads race, so the mutex is
// ready for callers that run during static initialization.
std::mutex& defaultCenterMutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by defaultCenterMutex(); created on first use.
std::shared_ptr<ObservabilityCenter>& defaultCenterSlot() {
  static std::shared_ptr<ObservabilityCenter> slot;
  return slot;
}

// Returns null both for a missing key and for a field not marked public, so callers treat the two
// alike. The pointer refers into `fields` and lasts only as long as that entry.
const std::string* publicText(const LogFields& fields, std::string_view key) {
  const auto found = fields.find(key);
  if (found == fields.end()) return nullptr;
  const auto* value = std::get_if<PublicValue>(&found->second);
  return value == nullptr ? nullptr : &value->text;
}

ObservabilityEvent usageEvent(support::Date now, LogFields fields) {
  return ObservabilityEvent{ObservabilityEvent::Kind::productUsage,
                            std::string(ObservabilityCategory::productUsage),
                            now,
                            std::nullopt,
                            std::nullopt,
                            std::move(fields)};
}

std::string rawText(auto value) { return std::string(support::rawValue(value)); }

}  // namespace

ObservabilityEvent ObservabilityEvent::productUsage(ProductUsageEvent event, ReleaseChannel channel,
                                                    std::optional<PairingFailureReason> reason, support::Date now) {
  // Values must be marked public here, since `productUsagePayload` refuses an event whose name or
  // channel is not.
  LogFields fields{{std::string(ProductUsageKey::name), public_(rawText(event))},
                   {std::string(ProductUsageKey::releaseChannel), public_(rawText(channel))}};
  if (reason) fields.emplace(std::string(ProductUsageKey::failureReason), public_(rawText(*reason)));
  return usageEvent(now, std::move(fields));
}

ObservabilityEvent ObservabilityEvent::relayOperation(RelayOperationMetric metric, ReleaseChannel channel,
                                                      std::string appVersion,
                                                      std::optional<RelayOperationResult> result,
                                                      support::Date now) {
  // The presence of a result alone picks the name; a failed operation that has a result is still
  // "finished", with the failure told by its outcome.
  const ProductUsageEvent name =
      result ? ProductUsageEvent::relayOperationFinished : ProductUsageEvent::relayOperationStarted;
  LogFields fields{{std::string(ProductUsageKey::name), public_(rawText(name))},
                   {std::string(ProductUsageKey::releaseChannel), public_(rawText(channel))},
                   {std::string(ProductUsageKey::operation), public_(rawText(metric))},
                   {std::string(ProductUsageKey::appVersion), public_(std::move(appVersion))}};
  if (result) {
    fields.emplace(std::string(ProductUsageKey::outcome), public_(rawText(result->outcome)));
    fields.emplace(std::string(ProductUsageKey::stage), public_(rawText(result->stage)));
    fields.emplace(std::string(ProductUsageKey::elapsedMs),
                   public_(std::to_string(RelayOperationProperties::clampedMilliseconds(result->elapsed))));
    if (result->recovery) {
      fields.emplace(std::string(ProductUsageKey::recoveryMs),
                     public_(std::to_string(RelayOperationProperties::clampedMilliseconds(*result->recovery))));
    }
  }
  return usageEvent(now, std::move(fields));
}

// Missing, non-public or unknown name or channel text rejects the whole event.
std::optional<ProductUsagePayload> ObservabilityEvent::productUsagePayload() const {
  if (kind != Kind::productUsage) return std::nullopt;
  const std::string* nameText = publicText(fields, ProductUsageKey::name);
  const std::string* channelText = publicText(fields, ProductUsageKey::releaseChannel);
  if (nameText == nullptr || channelText == nullptr) return std::nullopt;
  const auto name = support::enumFromRaw<ProductUsageEvent>(*nameText);
  const auto channel = support::enumFromRaw<ReleaseChannel>(*channelText);
  if (!name || !channel) return std::nullopt;

  ProductUsagePayload payload{*name, *channel, std::nullopt, {}};
  if (*name == ProductUsageEvent::pairingFailed) {
    // Unlike the name and channel, a missing or unknown reason does not reject the event: the
    // payload is returned with `failureReason` empty.
    if (const std::string* reason = publicText(fields, ProductUsageKey::failureReason)) {
      payload.failureReason = support::enumFromRaw<PairingFailureReason>(*reason);
    }
  } else if (*name == ProductUsageEvent::relayOperationStarted || *name == ProductUsageEvent::relayOperationFinished) {
    // Only public fields are copied, so a private value can neither reach the payload nor satisfy
    // the check below.
    PropertyMap values;
    for (const auto& [key, value] : fields) {
      if (const auto* shown = std::get_if<PublicValue>(&value)) values.emplace(key, shown->text);
    }
    // The check sees the event name too, and its refusal drops the whole payload, not just the
    // offending field.
    auto allowed = RelayOperationProperties::allowed(*name, values);
    if (!allowed) return std::nullopt;
    for (auto& [key, value] : *allowed) {
      if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        payload.relayFields.emplace(key, std::to_string(*integer));
      } else {
        payload.relayFields.emplace(key, std::get<std::string>(std::move(value)));
      }
    }
  }
  return payload;
}

LogLevel TolmLogTap::level(const ObservabilityEvent& event) {
  switch (event.kind) {
    case ObservabilityEvent::Kind::appLifecycle:
    case ObservabilityEvent::Kind::productUsage:
      return LogLevel::info;
    case ObservabilityEvent::Kind::hostConnection:
      // Only the presence of the key counts; an "error" field with empty or private text still
      // raises the level.
      return event.fields.contains("error") ? LogLevel::error : LogLevel::info;
    case ObservabilityEvent::Kind::bridgeError:
    case ObservabilityEvent::Kind::queueDispatchFailure:
      return LogLevel::error;
    case ObservabilityEvent::Kind::syncIssue:
      return LogLevel::warning;
  }
  // Reached only if `kind` holds a value outside the enumerators.
  return LogLevel::info;
}

LogRecord TolmLogTap::record(const ObservabilityEvent& event) {
  std::optional<std::int64_t> durationMs;
  if (event.duration) {
    // std::round takes halves away from zero. Durations that are not finite
    // or do not fit 64 bits give no durationMs.
    const double millis = std::round(*event.duration * 1000.0);
    // Just under 2^63 (about 9.223e18), because converting a double outside the 64-bit range is
    // undefined. For example, 0.0625 s gives 62.5 and is stored as 63, while 1e16 s gives 1e19 and
    // is left out.
    constexpr double kLimit = 9.2e18;
    if (std::isfinite(millis) && millis > -kLimit && millis < kLimit) durationMs = static_cast<std::int64_t>(millis);
  }
  const std::string name(support::rawValue(event.kind));
  return LogRecord{event.timestamp, level(event), event.category, name, event.corr, name, durationMs, event.fields};
}

void TolmLogTap::handle(const ObservabilityEvent& event) {
  // Checked before `record` copies the event's strings and fields. The store may be replaced
  // before the pin is taken; `write` applies the pinned store's own minimum level, so the result
  // still follows that store.
  if (!LogStore::defaultAccepts(level(event))) return;
  const LogStore::DefaultPin store;
  store->write(record(event));
}

// The list never changes after this, so it is read without a lock. Entries must not be null:
// `record` calls through each one unchecked.
ObservabilityCenter::ObservabilityCenter(std::vector<std::shared_ptr<EventTap>> taps) : taps_(std::move(taps)) {}

std::shared_ptr<ObservabilityCenter> ObservabilityCenter::current() {
  std::lock_guard lock(defaultCenterMutex());
  auto& slot = defaultCenterSlot();
  // Creation happens under the lock, so racing first callers share one center. An empty slot also
  // follows `setDefault(nullptr)`, which therefore brings back a fresh standard center on the next
  // call.
  if (!slot) {
    slot = std::make_shared<ObservabilityCenter>(std::vector<std::shared_ptr<EventTap>>{std::make_shared<TolmLogTap>()});
  }
  return slot;
}

void ObservabilityCenter::setDefault(std::shared_ptr<ObservabilityCenter> center) {
  // Declared before the lock so that it is destroyed after the unlock. If this was the last
  // reference, the old center and its taps are destroyed without the mutex held, and a tap's
  // destructor may call `current` without deadlock.
  std::shared_ptr<ObservabilityCenter> previous;
  std::lock_guard lock(defaultCenterMutex());
  previous = std::exchange(defaultCenterSlot(), std::move(center));
}

void ObservabilityCenter::record(const ObservabilityEvent& event) {
  // The local reference keeps the center and its tap list alive through the loop even if another
  // thread replaces the default; such an event still goes to the old taps.
  const std::shared_ptr<ObservabilityCenter> center = current();
  for (const auto& tap : center->taps()) tap->handle(event);
}

}  // namespace varn::observability
