#pragma once
// What the Paseo bridge exchanges with an outside capture and replay tool:
// the captured frame, the tool's reference to it, the decoded trace, the
// replay envelope, the route taxonomy, and the small functions that label
// frames (the route of a session type, the classification of a client
// message, the agent an inbound message concerns, the normalised bytes of a
// received frame). Nothing in this system sets the bridge's capture hooks;
// these records are its interface for such a tool. Pure values; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridges/paseo/wire/paseo_wire_codec.h"
#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::paseo {

enum class PaseoTransportDirection { tolmToDaemon, daemonToTolm };
constexpr auto varnEnumNames(PaseoTransportDirection) {
  return support::makeEnumNames<PaseoTransportDirection>(
      "PaseoTransportDirection", {{PaseoTransportDirection::tolmToDaemon, "tolm_to_daemon"},
                                  {PaseoTransportDirection::daemonToTolm, "daemon_to_tolm"}});
}

enum class PaseoCaptureStorage { rawPlaintext, rawEncrypted };
constexpr auto varnEnumNames(PaseoCaptureStorage) {
  return support::makeEnumNames<PaseoCaptureStorage>(
      "PaseoCaptureStorage",
      {{PaseoCaptureStorage::rawPlaintext, "raw-plaintext"}, {PaseoCaptureStorage::rawEncrypted, "raw-encrypted"}});
}

VARN_ENUM(PaseoCaptureStage, wireDecoded, bridgeEmitted)

// The capture tool's reference to a frame it stored; the bridge only carries it.
struct PaseoWireReference {
  std::int64_t seq = 0;
  std::string sha256;
  friend bool operator==(const PaseoWireReference& a, const PaseoWireReference& b);
  template <class S = PaseoWireReference>
  static auto jsonFields() {
    return support::FieldTable{support::field("seq", &S::seq), support::field("sha256", &S::sha256)};
  }
};
VARN_DECLARE_JSON(PaseoWireReference)

struct PaseoTransportFrame {
  PaseoTransportDirection direction = PaseoTransportDirection::daemonToTolm;
  std::int64_t connectionEpoch = 0;
  PaseoCaptureStorage storage = PaseoCaptureStorage::rawPlaintext;
  std::optional<support::Bytes> bytes;
  std::uint64_t capturedMonoNs = 0;
  std::string kind;
  std::optional<std::string> route;
  std::vector<std::string> correlationIDs;
  friend bool operator==(const PaseoTransportFrame& a, const PaseoTransportFrame& b);
};

struct PaseoDecodedTrace {
  PaseoWireReference wire;
  std::int64_t connectionEpoch = 0;
  std::optional<std::string> agentID;
  std::string kind;
  support::Bytes payload;
  std::uint64_t decodedMonoNs = 0;
  friend bool operator==(const PaseoDecodedTrace& a, const PaseoDecodedTrace& b);
};

// One captured received frame as a replay tool stores it. JSON keys are the
// field names; the payload is Base64; "agentID" may be missing or null.
struct PaseoReplayEnvelope {
  std::int64_t connectionEpoch = 0;
  std::string kind;
  std::optional<std::string> agentID;
  support::Bytes payload;
  PaseoWireReference wire;
  std::uint64_t capturedMonoNs = 0;
  double intervalMs = 0;
  friend bool operator==(const PaseoReplayEnvelope& a, const PaseoReplayEnvelope& b);
  template <class S = PaseoReplayEnvelope>
  static auto jsonFields() {
    return support::FieldTable{support::field("connectionEpoch", &S::connectionEpoch), support::field("kind", &S::kind),
                               support::field("agentID", &S::agentID),       support::field("payload", &S::payload),
                               support::field("wire", &S::wire),             support::field("capturedMonoNs", &S::capturedMonoNs),
                               support::field("intervalMs", &S::intervalMs)};
  }
};
VARN_DECLARE_JSON(PaseoReplayEnvelope)

// A replay tool's source of envelopes. The bridge keeps it only to know that
// it replays (it then opens no socket and refuses writes); it calls none of
// its operations, which are the tool's own.
class PaseoReplaySourcing {
 public:
  virtual ~PaseoReplaySourcing() = default;
};

namespace PaseoRouteTaxonomy {
// The routes that only read: "hello", "ping", "fetch_agents", "fetch_timeline",
// "file_explorer", "agent.provider_subagents.list" and
// "agent.provider_subagents.timeline.get".
bool isReadOnly(std::string_view route);
// With a route, whether it writes; without one, false for the kinds "hello",
// "ping", "pong" and "session", true for any other.
bool isWrite(const std::optional<std::string>& route, std::string_view kind);
}  // namespace PaseoRouteTaxonomy

namespace PaseoFrameLabels {

// The short route name of a raw session type ("daemon_rpc" for any other).
std::string outboundRoute(std::string_view sessionType);

struct Classification {
  std::string kind;
  std::optional<std::string> route;
  std::vector<std::string> correlationIDs;
  friend bool operator==(const Classification&, const Classification&) = default;
};
Classification outboundClassification(const PaseoClientMessage& message);

// Whether a client message is one of the two that are never captured: a
// question answer, and a message carrying a fork context.
bool isUncapturedMessage(const PaseoClientMessage& message);

// The agent an inbound session concerns, for the trace and the lineage filter.
std::optional<std::string> agentID(const PaseoInboundSession& session);

// A received frame's bytes normalised: parsed as JSON and written again with
// sorted keys; the text's own bytes when it is not a JSON object or array.
support::Bytes canonicalPayload(std::string_view text);

}  // namespace PaseoFrameLabels

}  // namespace varn::paseo
