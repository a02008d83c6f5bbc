#include "bridges/paseo/wire/fuzz/wire_decoders.h"

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "bridges/paseo/wire/paseo_capture.h"
#include "bridges/paseo/wire/paseo_wire_codec.h"

namespace varn::paseo::fuzzing {

namespace {

std::string_view asText(support::ByteView input) {
  return std::string_view(reinterpret_cast<const char*>(input.data()), input.size());
}

}  // namespace

void readRawJson(support::ByteView input) {
  const std::optional<PaseoRawJSON> value = PaseoRawJSON::parse(asText(input));
  if (!value) return;
  const PaseoRawJSON again = PaseoRawJSON::fromJson(value->plainValue());
  if (!(again == *value)) throw std::logic_error("plain round trip changed the value");
  if (again.hash() != value->hash()) throw std::logic_error("equal values hash apart");
}

void readInboundSession(support::ByteView input) {
  const std::string_view text = asText(input);
  const auto inbound = PaseoWireCodec::parseInbound(text);
  (void)PaseoFrameLabels::canonicalPayload(text);
  if (!inbound) return;
  if (inbound->envelope.type == "session" && inbound->envelope.message && !inbound->session) {
    throw std::logic_error("a session envelope with a message decoded to nothing");
  }
  if (inbound->session) {
    (void)PaseoFrameLabels::agentID(*inbound->session);
    (void)inbound->session->requestId();
  }
}

}  // namespace varn::paseo::fuzzing
