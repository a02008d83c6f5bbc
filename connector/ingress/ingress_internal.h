#pragma once
// Small helpers the ingress sources share (private to the library).

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/bytes.h"
#include "support/clock.h"
#include "support/date.h"
#include "support/json_fwd.h"
#include "support/uuid.h"

namespace varn::connector::ingress_detail {

// The first 12 characters of a UUID's canonical text (eight digits, a hyphen
// and three digits): the short correlation key of service records.
std::string shortID(const support::Uuid& id);
// Whole milliseconds between two wall-clock dates, truncated toward zero.
std::int64_t millisecondsBetween(support::Date from, support::Date to);
// Whole milliseconds between two monotonic instants, truncated toward zero.
std::int64_t millisecondsBetween(support::Instant from, support::Instant to);

// A plaintext parsed, shared with the work that carries it; none when it is
// not JSON.
std::shared_ptr<const support::Json> parseShared(support::ByteView plaintext);
// The document when it is an object.
const support::Json* objectOf(const std::shared_ptr<const support::Json>& document);

// The top-level JSON object of a plaintext, or none (not JSON, not an object).
std::optional<support::Json> parseObject(support::ByteView plaintext);
// The object's member `key` when it is a string.
std::optional<std::string> stringMember(const support::Json& object, std::string_view key);

// The service a device's data plaintext names, for the log of a request that
// is not served: its non-empty string "kind", else its "command" object's
// non-empty string "case", else "frame" (so too for text that is no JSON
// object), with its string "eco" when it has one. It reads any bytes without
// throwing a decoding error.
struct ServiceHint {
  std::string service;
  std::optional<std::string> eco;
  friend bool operator==(const ServiceHint&, const ServiceHint&) = default;
};
ServiceHint decodedServiceHint(support::ByteView plaintext);

}  // namespace varn::connector::ingress_detail
