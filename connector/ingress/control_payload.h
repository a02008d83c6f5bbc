#pragma once
// What a control payload is, how the connector describes one it could not
// read, and its
// one rule for the "type" token it copies into records: 1 to 32 ASCII
// letters, digits or "_", anything else "opaque". Pure functions; thread-safe.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "connector/transport/relay_signal.h"
#include "support/bytes.h"

namespace varn::connector {

struct ControlPayloadShape {
  // "notJSON", "notObject", "stringMap" (every value a string, the empty
  // object included) or "mixedValues".
  std::string shape;
  // The object's "type" when it is a string: itself when it is a token,
  // else "opaque"; none without a string "type".
  std::optional<std::string> type;
  friend bool operator==(const ControlPayloadShape&, const ControlPayloadShape&) = default;
};

ControlPayloadShape controlPayloadShape(support::ByteView payload);

// What a control payload from the relay or a device is, tried in this order:
// a peer-closed notice (its "connID" text as sent), a hello, a ping, pong or
// resync (an object of string values only with that "type"), or none of them.
namespace control_payload {
struct PeerClosed {
  std::string connID;
};
struct Hello {
  RelaySignal::DeviceHello hello;
};
struct Ping {};
struct Pong {};
struct Resync {};
struct Undecoded {};
}  // namespace control_payload
using ControlPayload = std::variant<control_payload::PeerClosed, control_payload::Hello, control_payload::Ping,
                                    control_payload::Pong, control_payload::Resync, control_payload::Undecoded>;

ControlPayload classifyControlPayload(support::ByteView payload);

// The token itself when it is 1 to 32 ASCII letters, digits or "_"; else "opaque".
std::string controlTypeToken(std::string_view type);

}  // namespace varn::connector
