#pragma once
// The product-usage vocabulary: event names, release channels, pairing failure
// reasons, the relay-operation metric, the payload read back from a
// product-usage event, and the gate that keeps only well-formed relay-operation
// properties. Everything here is a value or a pure function.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "support/enum_names.h"

namespace varn::observability {

enum class ProductUsageEvent {
  appOpen,
  messageSent,
  attentionAction,
  pairingCompleted,
  pairingFailed,
  needsQueueViewed,
  relayOperationStarted,
  relayOperationFinished,
};
constexpr auto varnEnumNames(ProductUsageEvent) {
  using enum ProductUsageEvent;
  return support::makeEnumNames<ProductUsageEvent>(
      "ProductUsageEvent", {{appOpen, "app_open"},
                            {messageSent, "message_sent"},
                            {attentionAction, "attention_action"},
                            {pairingCompleted, "pairing_completed"},
                            {pairingFailed, "pairing_failed"},
                            {needsQueueViewed, "needs_queue_viewed"},
                            {relayOperationStarted, "relay_operation_started"},
                            {relayOperationFinished, "relay_operation_finished"}});
}

enum class ReleaseChannel { debug, testflight, sandbox, appStore, unknown };
constexpr auto varnEnumNames(ReleaseChannel) {
  using enum ReleaseChannel;
  return support::makeEnumNames<ReleaseChannel>("ReleaseChannel", {{debug, "debug"},
                                                                   {testflight, "testflight"},
                                                                   {sandbox, "sandbox"},
                                                                   {appStore, "app_store"},
                                                                   {unknown, "unknown"}});
}

enum class PairingFailureReason { codeInvalid, keychain, cloudSync, connectFailed, transferFailed, wizardFailed, other };
constexpr auto varnEnumNames(PairingFailureReason) {
  using enum PairingFailureReason;
  return support::makeEnumNames<PairingFailureReason>("PairingFailureReason", {{codeInvalid, "code_invalid"},
                                                                               {keychain, "keychain"},
                                                                               {cloudSync, "cloud_sync"},
                                                                               {connectFailed, "connect_failed"},
                                                                               {transferFailed, "transfer_failed"},
                                                                               {wizardFailed, "wizard_failed"},
                                                                               {other, "other"}});
}

// The measured relay operations.
enum class RelayOperationMetric { createThread, sendMessage };
constexpr auto varnEnumNames(RelayOperationMetric) {
  using enum RelayOperationMetric;
  return support::makeEnumNames<RelayOperationMetric>("RelayOperationMetric",
                                                      {{createThread, "create_thread"}, {sendMessage, "send_message"}});
}

// How far a relay operation got.
VARN_ENUM(RelayOperationStage, submit, acceptance, receipt, result)
VARN_ENUM(RelayOperationOutcome, succeeded, recovered, timeout, failed, cancelled, unconfirmed)

struct RelayOperationResult {
  RelayOperationOutcome outcome = RelayOperationOutcome::succeeded;
  RelayOperationStage stage = RelayOperationStage::submit;
  std::chrono::nanoseconds elapsed{0};
  std::optional<std::chrono::nanoseconds> recovery;  // time spent recovering
  friend bool operator==(const RelayOperationResult&, const RelayOperationResult&) = default;
};

// A property value: text or integer.
using PropertyValue = std::variant<std::string, std::int64_t>;
using PropertyMap = std::map<std::string, PropertyValue>;

// Property keys of product-usage events.
struct ProductUsageKey {
  static constexpr std::string_view name = "name";
  static constexpr std::string_view releaseChannel = "release_channel";
  static constexpr std::string_view failureReason = "failure_reason";
  static constexpr std::string_view operation = "operation";
  static constexpr std::string_view appVersion = "app_version";
  static constexpr std::string_view outcome = "outcome";
  static constexpr std::string_view stage = "stage";
  static constexpr std::string_view elapsedMs = "elapsed_ms";
  static constexpr std::string_view recoveryMs = "recovery_ms";
};

struct ProductUsagePayload {
  ProductUsageEvent name = ProductUsageEvent::appOpen;
  ReleaseChannel releaseChannel = ReleaseChannel::unknown;
  std::optional<PairingFailureReason> failureReason;
  std::map<std::string, std::string> relayFields;

  friend bool operator==(const ProductUsagePayload&, const ProductUsagePayload&) = default;

  // {"release_channel"} plus {"failure_reason"} when there is a reason.
  std::map<std::string, std::string> properties() const;
  // `properties()` merged with the allowed relay-operation properties.
  PropertyMap providerProperties() const;
};

struct RelayOperationProperties {
  // Milliseconds above this are clamped when reported and refused when read.
  static constexpr std::int64_t maxMilliseconds = 86'400'000;
  static constexpr std::size_t maxAppVersionLength = 64;

  // The well-formed relay-operation properties of `values` for `event`, or no
  // value when anything required is missing or malformed (never a partial map).
  static std::optional<PropertyMap> allowed(ProductUsageEvent event, const PropertyMap& values);

  // Milliseconds of a property value: an integer, or a text that is wholly a
  // decimal integer, between 0 and maxMilliseconds.
  static std::optional<std::int64_t> milliseconds(const PropertyValue& value);
  // Digits, optionally followed by groups of "." and digits; at most 64 characters.
  static bool isValidAppVersion(std::string_view text);
  // A duration in whole milliseconds (truncated toward zero), clamped to 0 ... maxMilliseconds.
  static std::int64_t clampedMilliseconds(std::chrono::nanoseconds duration);
};

}  // namespace varn::observability
