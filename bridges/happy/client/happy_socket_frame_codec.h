#pragma once
// The text frames of the Happy service's update socket: engine.io (protocol
// 4) packets that wrap socket.io packets; only the default namespace.
//
//   "0{...}"       engine.io open, its JSON handshake after the "0"
//   "2"            engine.io ping ("2" and anything after it)
//   "3"            engine.io pong
//   "40[{...}]"    socket.io connect (its acknowledgement when inbound)
//   "42[id]["name",{...}]"   socket.io event, with an optional decimal acknowledgement id
//   "43id[...]"    socket.io acknowledgement of call `id`
//
// Stateless, never fails: a frame it does not understand (a namespaced
// packet, a payload of the wrong JSON shape, text over `kMaxFrameBytes`) is
// `unknown`, and the other operations answer no value. JSON read must have an
// array or an object at the top; JSON written is compact.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/bytes.h"

namespace varn::happy {

namespace socket_frame {
struct EngineOpen {
  support::Bytes payload;  // the text after "0"
  friend bool operator==(const EngineOpen&, const EngineOpen&) = default;
};
struct SocketConnect {
  std::optional<support::Bytes> payload;  // the text after "40"; none when nothing follows
  friend bool operator==(const SocketConnect&, const SocketConnect&) = default;
};
struct Event {
  std::string name;
  support::Bytes payload;  // the argument object, compact JSON
  friend bool operator==(const Event&, const Event&) = default;
};
struct Acknowledgement {
  std::int64_t id = 0;
  support::Bytes payload;  // the argument array exactly as received
  friend bool operator==(const Acknowledgement&, const Acknowledgement&) = default;
};
struct EnginePing {
  friend bool operator==(const EnginePing&, const EnginePing&) = default;
};
struct EnginePong {
  friend bool operator==(const EnginePong&, const EnginePong&) = default;
};
struct Unknown {
  friend bool operator==(const Unknown&, const Unknown&) = default;
};
}  // namespace socket_frame

struct HappySocketApplicationFrame {
  using Value = std::variant<socket_frame::EngineOpen, socket_frame::SocketConnect, socket_frame::Event,
                             socket_frame::Acknowledgement, socket_frame::EnginePing, socket_frame::EnginePong,
                             socket_frame::Unknown>;
  Value value;
  friend bool operator==(const HappySocketApplicationFrame&, const HappySocketApplicationFrame&) = default;
};

namespace HappySocketFrameCodec {

// Frames longer than this (in UTF-8 bytes) are not parsed.
inline constexpr std::size_t kMaxFrameBytes = 16 * 1024 * 1024;

struct RPCRequest {
  std::string method;
  std::string params;
  std::int64_t ackID = 0;
  friend bool operator==(const RPCRequest&, const RPCRequest&) = default;
};

struct ArrayPacket {
  std::optional<std::int64_t> id;
  std::string payload;  // from the first "[" to the end
  friend bool operator==(const ArrayPacket&, const ArrayPacket&) = default;
};

HappySocketApplicationFrame decode(std::string_view text);
// The acknowledgement id of an event frame, or none.
std::optional<std::int64_t> eventAcknowledgementID(std::string_view text);
// An "rpc-request" event with an id and string "method" and "params".
std::optional<RPCRequest> rpcRequest(std::string_view text);
// "43", the id, then the one-element array holding the response string.
std::optional<std::string> acknowledgementFrame(std::int64_t id, std::string_view response);
// The optional id and the array text after a two-character packet type.
std::optional<ArrayPacket> arrayPacket(std::string_view text);

}  // namespace HappySocketFrameCodec

}  // namespace varn::happy
