#pragma once
// One step of the decoder fuzzers, shared with the test that replays their
// corpora: run a decoder on arbitrary bytes and say whether it decoded, was
// refused with an error a decoder may throw, or did something else (a fault).
// A decoded command, change or git facts request is also written back and read
// again, which must give the same value.

#include <exception>
#include <string>
#include <string_view>

#include "connector/model/creation_configuration_wire.h"
#include "connector/model/data_plane_changes.h"
#include "connector/model/data_plane_codec.h"
#include "connector/model/git_facts_wire.h"

namespace varn::connector::fuzz {

enum class Decoder {
  deviceRequest,
  commandEnvelope,
  changeEnvelope,
  gitDiffRequest,
  gitBranchCatalogRequest,
  gitFacts,
  configurationResponse,
};

inline constexpr std::string_view decoderName(Decoder decoder) {
  switch (decoder) {
    case Decoder::deviceRequest: return "device_request";
    case Decoder::commandEnvelope: return "command_envelope";
    case Decoder::changeEnvelope: return "change_envelope";
    case Decoder::gitDiffRequest: return "git_diff_request";
    case Decoder::gitBranchCatalogRequest: return "git_branch_catalog_request";
    case Decoder::gitFacts: return "git_facts";
    case Decoder::configurationResponse: return "configuration_response";
  }
  return "";
}

struct Outcome {
  bool decoded = false;
  std::string fault;  // empty unless the decoder misbehaved
};

namespace detail {

inline void checkCommandRoundTrip(const DataPlaneCodec::CommandEnvelope& envelope) {
  const auto again = DataPlaneCodec::decodeCommandEnvelope(DataPlaneCodec::encodeCommand(envelope.command, envelope.eco));
  if (!(again == envelope)) throw std::logic_error("command envelope changed in a round trip");
}

inline void decodeOnce(Decoder decoder, support::ByteView bytes) {
  namespace Codec = DataPlaneCodec;
  switch (decoder) {
    case Decoder::deviceRequest: {
      const auto request = Codec::decodeDeviceRequest(bytes);
      if (const auto* command = std::get_if<Codec::request::Command>(&request)) {
        checkCommandRoundTrip({command->eco, command->command});
      }
      break;
    }
    case Decoder::commandEnvelope: checkCommandRoundTrip(Codec::decodeCommandEnvelope(bytes)); break;
    case Decoder::changeEnvelope: {
      const auto decoded = Codec::decodeChangeEnvelope(bytes);
      if (!(Codec::decodeChangeEnvelope(Codec::encodeChange(decoded.change, decoded.eco)) == decoded)) {
        throw std::logic_error("change envelope changed in a round trip");
      }
      break;
    }
    case Decoder::gitDiffRequest: Codec::decodeGitDiffRequest(bytes); break;
    case Decoder::gitBranchCatalogRequest: Codec::decodeGitBranchCatalogRequest(bytes); break;
    case Decoder::gitFacts: {
      const auto request = GitFactsWire::decodeUplink(bytes);
      const auto again = GitFactsWire::decodeUplink(GitFactsWire::encodeUplink(
          request.eco, request.machineID, request.directory, request.requestID, request.read, request.remainingMs));
      if (!(again == request)) throw std::logic_error("git facts request changed in a round trip");
      break;
    }
    case Decoder::configurationResponse: {
      // Answers to one fixed request; an accepted answer survives a round trip.
      const CreationConfigurationWire::Request request{Ecosystem::paseo, "op-1", "a1", {}};
      const auto outcome = CreationConfigurationWire::decodeResponse(bytes, request);
      const auto again = CreationConfigurationWire::decodeResponse(
          CreationConfigurationWire::encode(CreationConfigurationWire::Response{
              request.eco, request.operationID, request.agentID, outcome}),
          request);
      if (again != outcome) throw std::logic_error("configuration response changed in a round trip");
      break;
    }
  }
}

}  // namespace detail

inline Outcome replay(Decoder decoder, support::ByteView bytes) {
  try {
    detail::decodeOnce(decoder, bytes);
    return {true, {}};
  } catch (const DataPlaneCodecError&) {
    return {};
  } catch (const support::DecodeError&) {
    // An embedded record's own decoder (device requests), or the JSON
    // reader of a configuration response.
    if (decoder == Decoder::deviceRequest || decoder == Decoder::configurationResponse) return {};
    return {false, "a record decoder's error escaped"};
  } catch (const support::Error& e) {
    if ((decoder == Decoder::deviceRequest || decoder == Decoder::configurationResponse) &&
        e.is(CreationConfigurationWire::Failure::invalidEnvelope)) {
      return {};
    }
    return {false, std::string("unexpected error: ") + e.what()};
  } catch (const std::exception& e) {
    return {false, std::string("unexpected exception: ") + e.what()};
  }
}

}  // namespace varn::connector::fuzz
