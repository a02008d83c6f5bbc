/*
 * Builds the property maps that go with a product-usage event and drops relay-operation data that
 * is not wholly well formed. A payload first yields its text properties, then passes its relay
 * fields through the gate in `allowed`, which looks up text and milliseconds, checks them and
 * assembles a new map. The functions keep no state, so calls need no order.
 */
#include "observability/product_usage.h"

#include <limits>

#include "observability/decimal_text.h"

namespace varn::observability {
namespace {

// Gives null both for a missing key and for a value held as an integer, so callers refuse the two
// alike. The pointer refers into `values` and is good only while that map keeps the entry.
const std::string* textOf(const PropertyMap& values, std::string_view key) {
  const auto found = values.find(std::string(key));
  if (found == values.end()) return nullptr;
  return std::get_if<std::string>(&found->second);
}

std::optional<std::int64_t> millisecondsOf(const PropertyMap& values, std::string_view key) {
  const auto found = values.find(std::string(key));
  if (found == values.end()) return std::nullopt;
  return RelayOperationProperties::milliseconds(found->second);
}

}  // namespace

std::map<std::string, std::string> ProductUsagePayload::properties() const {
  std::map<std::string, std::string> result{
      {std::string(ProductUsageKey::releaseChannel), std::string(support::rawValue(releaseChannel))}};
  if (failureReason) {
    result.emplace(std::string(ProductUsageKey::failureReason), std::string(support::rawValue(*failureReason)));
  }
  return result;
}

// Relay fields are text here, but the gate turns accepted times into integers: elapsed_ms "1500"
// leaves as the number 1500. When the gate refuses, the base properties still go out alone.
PropertyMap ProductUsagePayload::providerProperties() const {
  PropertyMap result;
  for (const auto& [key, value] : properties()) result.emplace(key, value);
  PropertyMap relayValues;
  for (const auto& [key, value] : relayFields) relayValues.emplace(key, value);
  if (auto allowed = RelayOperationProperties::allowed(name, relayValues)) {
    for (auto& [key, value] : *allowed) result.emplace(key, std::move(value));
  }
  return result;
}

std::optional<std::int64_t> RelayOperationProperties::milliseconds(const PropertyValue& value) {
  std::optional<std::int64_t> number;
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    number = *integer;
  } else {
    number = parseDecimalInt64(std::get<std::string>(value));
  }
  if (!number || *number < 0 || *number > maxMilliseconds) return std::nullopt;
  return number;
}

// A dot counts only right after a digit, and the text must end on a digit: "1.2.10" passes, while
// ".1", "1..2" and "1." fail.
bool RelayOperationProperties::isValidAppVersion(std::string_view text) {
  if (text.empty() || text.size() > maxAppVersionLength) return false;
  bool previousWasDigit = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      previousWasDigit = true;
    } else if (c == '.' && previousWasDigit) {
      previousWasDigit = false;
    } else {
      return false;
    }
  }
  return previousWasDigit;
}

std::int64_t RelayOperationProperties::clampedMilliseconds(std::chrono::nanoseconds duration) {
  // The cast comes before the clamp, so -999,999 ns is already 0 here and 1,999,999 ns is 1.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  if (millis < 0) return 0;
  if (millis > maxMilliseconds) return maxMilliseconds;
  return millis;
}

std::optional<PropertyMap> RelayOperationProperties::allowed(ProductUsageEvent event, const PropertyMap& values) {
  if (values.empty()) return std::nullopt;
  const std::string* operationText = textOf(values, ProductUsageKey::operation);
  if (operationText == nullptr) return std::nullopt;
  const auto operation = support::enumFromRaw<RelayOperationMetric>(*operationText);
  if (!operation) return std::nullopt;
  const std::string* appVersion = textOf(values, ProductUsageKey::appVersion);
  if (appVersion == nullptr || !isValidAppVersion(*appVersion)) return std::nullopt;

  // Built afresh from checked values, so keys not named in this function are dropped rather than
  // passed on.
  PropertyMap result{{std::string(ProductUsageKey::operation), std::string(support::rawValue(*operation))},
                     {std::string(ProductUsageKey::appVersion), *appVersion}};
  // A started event needs nothing more; an outcome, stage or time given with it is left out
  // without refusing the map.
  if (event == ProductUsageEvent::relayOperationStarted) return result;
  if (event != ProductUsageEvent::relayOperationFinished) return std::nullopt;

  const std::string* outcomeText = textOf(values, ProductUsageKey::outcome);
  const std::string* stageText = textOf(values, ProductUsageKey::stage);
  if (outcomeText == nullptr || stageText == nullptr) return std::nullopt;
  const auto outcome = support::enumFromRaw<RelayOperationOutcome>(*outcomeText);
  const auto stage = support::enumFromRaw<RelayOperationStage>(*stageText);
  const auto elapsed = millisecondsOf(values, ProductUsageKey::elapsedMs);
  if (!outcome || !stage || !elapsed) return std::nullopt;
  result.emplace(std::string(ProductUsageKey::outcome), std::string(support::rawValue(*outcome)));
  result.emplace(std::string(ProductUsageKey::stage), std::string(support::rawValue(*stage)));
  result.emplace(std::string(ProductUsageKey::elapsedMs), *elapsed);

  // Looking for the key first tells an absent recovery time from a malformed one: absent is
  // accepted unless the outcome is recovered, malformed refuses the whole map. Recovery may not
  // exceed elapsed, so 1600 against 1500 is refused, while 1500 passes.
  if (values.contains(std::string(ProductUsageKey::recoveryMs))) {
    const auto recovery = millisecondsOf(values, ProductUsageKey::recoveryMs);
    if (!recovery || *recovery > *elapsed) return std::nullopt;
    result.emplace(std::string(ProductUsageKey::recoveryMs), *recovery);
  } else if (*outcome == RelayOperationOutcome::recovered) {
    return std::nullopt;
  }
  return result;
}

}  // namespace varn::observability
