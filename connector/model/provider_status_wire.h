#pragma once
// The provider-status documents: the device's "providerStatus" read (v 1),
// the connector's "providerStatusResponse" and the Paseo
// "providerStatusChanged" notice. Strict both ways: the writer refuses a
// message that breaks a rule, the reader refuses any message that is not
// exactly right (it stands in for the device in tests).
//
//   {"eco":"paseo","kind":"providerStatusResponse","outcome":"retained","reason":"query-failed","requestID":"r","v":1}

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "connector/model/creation_options.h"
#include "connector/model/ecosystem.h"
#include "connector/model/creation_options_wire.h"
#include "support/bytes.h"
#include "support/clock.h"
#include "support/enum_names.h"

namespace varn::connector {

// The reader's and writer's refusal: the detail names the offending key, or
// "envelope" for the message as a whole.
VARN_ENUM(ProviderStatusWireError, badEnvelope)

struct ProviderStatusRequest {
  Ecosystem eco = Ecosystem::paseo;
  std::string requestID;
  std::optional<CreationOptionsRead> read;
  std::optional<std::uint64_t> remainingMs;
  friend bool operator==(const ProviderStatusRequest&, const ProviderStatusRequest&) = default;
};

namespace provider_status_downlink {
struct Value {
  std::vector<ProviderStatusEntry> entries;
  CreationOptionsLife life;
};
struct Unsupported {
  CreationOptionsLife life;
};
struct Retained {
  std::string reason;
};
}  // namespace provider_status_downlink
using ProviderStatusDownlink = std::variant<provider_status_downlink::Value, provider_status_downlink::Unsupported,
                                            provider_status_downlink::Retained>;

// What a reader keeps of a response.
struct ProviderStatusValue {
  std::vector<ProviderStatusEntry> entries;
  std::string membership;  // "full" or "unsupported"
  CreationOptionsLife life;
  std::optional<support::Instant> verifiedUntil;
  friend bool operator==(const ProviderStatusValue&, const ProviderStatusValue&) = default;
};
struct ProviderStatusRetained {
  std::string reason;  // the refresh failure `unavailable(reason)`
  friend bool operator==(const ProviderStatusRetained&, const ProviderStatusRetained&) = default;
};
using ProviderStatusClientResult = std::variant<ProviderStatusValue, ProviderStatusRetained>;

namespace ProviderStatusWire {

support::Bytes encodeUplink(const ProviderStatusRequest& request);
ProviderStatusRequest decodeUplink(support::ByteView bytes);
support::Bytes encodeDownlink(const std::string& requestID, Ecosystem eco, const ProviderStatusDownlink& result);
std::optional<ProviderStatusClientResult> decodeDownlink(support::ByteView bytes, support::Instant now,
                                                         support::Instant started);
support::Bytes encodeNotice(std::uint64_t revision);
// The failure an entry's flag and status imply: "disabled", "unavailable",
// "discoveryFailed" or none.
std::optional<std::string> derivedFailure(bool enabled, std::string_view status);
// 1 to 64 characters, a letter first, then letters, marks, numbers, "-", "_".
bool isStableReason(std::string_view reason);

}  // namespace ProviderStatusWire

}  // namespace varn::connector
