#pragma once
// The records the Happy bridges share: the capture of wire frames (a frame
// captured on the REST or socket transport, the reference a capture hook
// answers for it, the decoded traces of the two capture stages), the decoded
// envelopes a replay server hands out, and the decrypted envelope the
// transcript translator consumes. The service client (bridges/happy/client/)
// makes transport frames and takes replay envelopes; the host connector to
// the Happy service makes traces and envelopes.
//
// Values with `==`; the JSON forms are those of the replay protocol and the
// capture files (keys equal to the field names, bytes as standard Base64).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/bytes.h"
#include "support/date.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::domain {
struct ChatMessage;
struct ChatTurn;
}  // namespace varn::domain

namespace varn::happy {

// Names the captured frame that delivered an answer: the capture's own
// sequence number of the frame and the hex SHA-256 of its bytes.
struct HappyWireReference {
  std::int64_t seq = 0;
  std::string sha256;

  friend bool operator==(const HappyWireReference&, const HappyWireReference&);
  template <class S = HappyWireReference>
  static auto jsonFields() {
    return support::FieldTable{support::field("seq", &S::seq), support::field("sha256", &S::sha256)};
  }
};
VARN_DECLARE_JSON(HappyWireReference)

enum class HappyTransportDirection { tolmToUpstream, upstreamToTolm };
constexpr auto varnEnumNames(HappyTransportDirection) {
  return support::makeEnumNames<HappyTransportDirection>(
      "HappyTransportDirection", {{HappyTransportDirection::tolmToUpstream, "tolm_to_upstream"},
                                  {HappyTransportDirection::upstreamToTolm, "upstream_to_tolm"}});
}

enum class HappyTransportKind { rest, socketIO };
constexpr auto varnEnumNames(HappyTransportKind) {
  return support::makeEnumNames<HappyTransportKind>(
      "HappyTransportKind", {{HappyTransportKind::rest, "rest"}, {HappyTransportKind::socketIO, "socket_io"}});
}

// One captured wire frame of the Happy bridges. A frame that carries
// credential material (a login, a bearer token, the socket's auth packet)
// is captured without its bytes.
struct HappyTransportFrame {
  using Direction = HappyTransportDirection;
  using Transport = HappyTransportKind;

  Direction direction = Direction::tolmToUpstream;
  Transport transport = Transport::rest;
  std::int64_t epoch = 0;                  // the socket that carried it; 0 for REST traffic
  std::optional<support::Bytes> bytes;     // as sent or received; none when withheld
  std::uint64_t capturedMonoNs = 0;        // monotonic time of the capture, nanoseconds
  std::string kind;                        // "http_request", "http_response", "socket_io_event", ...
  std::vector<std::string> correlationIDs;  // ties the frame to the messages it carries
  bool isCredential = false;
  std::optional<std::string> route;  // the class of an outbound request

  // True for a socket.io event whose name is "auth", "authenticate" or
  // "authorization": "42", any run of digits, then `["` and the name and `"`.
  static bool isCredentialSocketApplicationFrame(std::string_view text);

  friend bool operator==(const HappyTransportFrame&, const HappyTransportFrame&);
};

// Where a decoded envelope came from.
enum class HappyTraceSource { socket, history };
VARN_ENUM_NAMES(HappyTraceSource, socket, history)

// The two points at which a capture sees decoded traffic.
enum class HappyCaptureStage { wireDecoded, bridgeEmitted };
constexpr auto varnEnumNames(HappyCaptureStage) {
  return support::makeEnumNames<HappyCaptureStage>(
      "HappyCaptureStage",
      {{HappyCaptureStage::wireDecoded, "wire-decoded"}, {HappyCaptureStage::bridgeEmitted, "bridge-emitted"}});
}

// One decrypted message of a Happy session, as the transcript translator
// consumes it.
struct HappyEnvelope {
  std::string messageID;
  std::int64_t seq = 0;
  support::Date createdAt;
  std::optional<support::Date> eventAt;  // the given creation time when it lies after 1970
  support::Bytes payload;

  // `createdAt` is the given time, or `now` without one; `eventAt` is the given
  // time when it is finite and after 1970-01-01T00:00:00Z.
  static HappyEnvelope make(std::string messageID, std::int64_t seq, std::optional<support::Date> createdAt,
                            support::Bytes payload, support::Date now);

  friend bool operator==(const HappyEnvelope&, const HappyEnvelope&);
};

// One decoded envelope of replayed Happy traffic; every member is required
// in its JSON form.
struct HappyReplayEnvelope {
  std::string agentID;
  HappyTraceSource source = HappyTraceSource::socket;
  std::string messageID;
  std::int64_t messageSeq = 0;
  std::int64_t createdAtMilliseconds = 0;
  support::Bytes payload;
  HappyWireReference wire;

  // The envelope the transcript translator consumes: created at the given
  // milliseconds since 1970.
  HappyEnvelope makeEnvelope() const;

  friend bool operator==(const HappyReplayEnvelope&, const HappyReplayEnvelope&);
  template <class S = HappyReplayEnvelope>
  static auto jsonFields() {
    return support::FieldTable{support::field("agentID", &S::agentID),
                               support::field("source", &S::source),
                               support::field("messageID", &S::messageID),
                               support::field("messageSeq", &S::messageSeq),
                               support::field("createdAtMilliseconds", &S::createdAtMilliseconds),
                               support::field("payload", &S::payload),
                               support::field("wire", &S::wire)};
  }
};
VARN_DECLARE_JSON(HappyReplayEnvelope)

// What a capture hook is told about one decoded envelope.
struct HappyDecodedTrace {
  using Source = HappyTraceSource;

  std::string agentID;
  Source source = Source::socket;
  HappyEnvelope envelope;
  std::vector<std::string> logicalRefs;
  std::vector<domain::ChatMessage> messages;
  std::vector<domain::ChatTurn> turns;
  std::optional<HappyWireReference> wire;

  HappyDecodedTrace();
  HappyDecodedTrace(const HappyDecodedTrace&);
  HappyDecodedTrace(HappyDecodedTrace&&) noexcept;
  HappyDecodedTrace& operator=(const HappyDecodedTrace&);
  HappyDecodedTrace& operator=(HappyDecodedTrace&&) noexcept;
  ~HappyDecodedTrace();

  // The replay envelope of this trace, when it has a wire reference; its
  // creation time is the envelope's, in milliseconds rounded to the nearest.
  std::optional<HappyReplayEnvelope> replayEnvelope() const;

  friend bool operator==(const HappyDecodedTrace&, const HappyDecodedTrace&);
};

}  // namespace varn::happy
