/*
 * Builds the failure reply of a lane read by decoding the request again, according to its kind,
 * for the ecosystem and request id that the reply needs. Provider status and creation options use
 * their own wire encoders, while the thread catalog and git facts replies are put together here as
 * JSON.
 */
#include "connector/model/lane_read_failure.h"
#include "support/json_library.h"

#include "connector/model/data_plane_codec.h"
#include "connector/model/git_facts_wire.h"
#include "connector/model/creation_options_wire.h"
#include "connector/model/provider_status_wire.h"
#include "pairing/agent_model_lane_wire.h"
#include "support/json_fwd.h"

namespace varn::connector {

namespace {

// Only copies text to bytes: key order and spacing come from support::Json and writeJson.
support::Bytes sortedCompact(const support::Json& value) {
  const std::string text = support::writeJson(value);
  return support::Bytes(text.begin(), text.end());
}

}  // namespace

std::optional<LaneReadFailure> agentModelReadFailure(std::string_view kind, support::ByteView plaintext,
                                                     std::string_view reason) {
  if (kind == "providerStatus") {
    const ProviderStatusRequest request = ProviderStatusWire::decodeUplink(plaintext);
    const ProviderStatusDownlink result = provider_status_downlink::Retained{std::string(reason)};
    return LaneReadFailure{request.eco,
                           ProviderStatusWire::encodeDownlink(request.requestID, request.eco, result),
                           "providerStatusResponse", request.requestID};
  }
  if (kind == "threadCatalog") {
    const DataPlaneCodec::DeviceRequest decoded = DataPlaneCodec::decodeDeviceRequest(plaintext);
    const auto* catalog = std::get_if<DataPlaneCodec::request::ThreadCatalog>(&decoded);
    if (!catalog) return std::nullopt;
    // The reason isn't written for this kind, so "busy" and "timeout" give the same bytes. The
    // ecosystem travels only in the returned struct.
    support::Json payload = support::Json::object();
    payload["kind"] = std::string(pairing::AgentModelLaneWire::catalogBusyKind);
    payload["requestID"] = catalog->requestID;
    return LaneReadFailure{catalog->eco, sortedCompact(payload),
                           std::string(pairing::AgentModelLaneWire::catalogBusyKind), catalog->requestID};
  }
  if (kind == "gitFacts") {
    const GitFactsWire::Request request = GitFactsWire::decodeUplink(plaintext);
    support::Json payload = support::Json::object();
    payload["eco"] = std::string(support::rawValue(request.eco));
    // Repeats by hand the "unavailable" shape that factsObject writes in GitFactsWire. A change to
    // that shape or to the response version must reach both places, or failure replies and normal
    // answers would differ.
    payload["facts"] = support::Json{{"case", "unavailable"}, {"reason", std::string(reason)}};
    payload["kind"] = std::string(GitFactsWire::responseKind);
    payload["requestID"] = request.requestID;
    payload["v"] = GitFactsWire::responseVersion;
    return LaneReadFailure{request.eco, sortedCompact(payload), std::string(GitFactsWire::responseKind),
                           request.requestID};
  }
  if (kind == "creationOptions") {
    const CreationOptionsRequest request = CreationOptionsWire::decodeUplink(plaintext);
    const CreationOptionsPayload payload = creation_options_payload::Unavailable{std::string(reason)};
    return LaneReadFailure{
        request.eco, CreationOptionsWire::encodeDownlink(request.requestID, request.eco, payload, std::nullopt),
        "creationOptionsResponse", request.requestID};
  }
  return std::nullopt;
}

}  // namespace varn::connector
