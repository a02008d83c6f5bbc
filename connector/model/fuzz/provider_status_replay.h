#pragma once
// One step of the provider-status fuzzer, shared with the test that replays
// its corpus: the request reader decodes (and survives its writer) or refuses
// with its error; the response reader answers or refuses, and what it accepts
// is written again by the connector's writer without a refusal.

#include <string>

#include "connector/model/provider_status_wire.h"
#include "support/error.h"

namespace varn::connector::fuzz {

inline std::string replayProviderStatus(support::ByteView bytes) {
  try {
    const ProviderStatusRequest request = ProviderStatusWire::decodeUplink(bytes);
    ProviderStatusRequest expected = request;
    if (ProviderStatusWire::decodeUplink(ProviderStatusWire::encodeUplink(request)) != expected) {
      return "request changed in a round trip";
    }
  } catch (const support::Error& error) {
    if (!error.is(ProviderStatusWireError::badEnvelope)) return "unexpected error: " + error.code();
  } catch (const std::exception& error) {
    return std::string("unexpected exception: ") + error.what();
  }
  try {
    const auto result = ProviderStatusWire::decodeDownlink(bytes, support::Instant{}, support::Instant{});
    if (result && std::holds_alternative<ProviderStatusValue>(*result)) {
      const auto& value = std::get<ProviderStatusValue>(*result);
      const ProviderStatusDownlink again =
          value.membership == "full"
              ? ProviderStatusDownlink(provider_status_downlink::Value{value.entries, value.life})
              : ProviderStatusDownlink(provider_status_downlink::Unsupported{value.life});
      ProviderStatusWire::encodeDownlink("r", Ecosystem::paseo, again);
    }
  } catch (const std::exception& error) {
    return std::string("accepted response not writable: ") + error.what();
  }
  return {};
}

}  // namespace varn::connector::fuzz
