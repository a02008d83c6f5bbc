/*
 * Turns the text of one socket frame into a typed value, and builds the text of an
 * acknowledgement. `arrayPacket` splits a packet into its decimal id and its array text without
 * reading the JSON; `decode`, `rpcRequest` and `eventAcknowledgementID` build on it, and the first
 * two then parse the array. An `Event` carries no id, so a caller that wants to answer one takes
 * the id from the same text through one of the other two.
 */
#include "bridges/happy/client/happy_socket_frame_codec.h"
#include "support/json_library.h"

#include "support/json_fwd.h"

namespace varn::happy::HappySocketFrameCodec {

namespace {

std::optional<support::Json> parseStructured(std::string_view text) {
  try {
    support::Json json = support::parseJson(text);
    // A bare scalar such as `7` parses but is refused, so callers only have to tell arrays from
    // objects.
    if (!json.is_array() && !json.is_object()) return std::nullopt;
    return json;
  } catch (const support::Error&) {
    return std::nullopt;
  }
}

socket_frame::Unknown unknown() { return {}; }

}  // namespace

std::optional<ArrayPacket> arrayPacket(std::string_view text) {
  if (text.size() < 2) return std::nullopt;
  const std::string_view rest = text.substr(2);
  const std::size_t bracket = rest.find('[');
  if (bracket == std::string_view::npos) return std::nullopt;
  ArrayPacket packet;
  // For `4217["a",{}]` the text after the type is `17["a",{}]`: the bracket is at 2, the digits
  // are `17` and the payload is `["a",{}]`. No digits means no id, which is not the same as id 0.
  const std::string_view digits = rest.substr(0, bracket);
  if (!digits.empty()) {
    std::int64_t id = 0;
    for (const char c : digits) {
      // Tested before the multiplication, so `id` cannot overflow: at 922337203685477580 a next
      // digit 7 still fits INT64_MAX, while 8 is refused. A namespace prefix such as `/admin,`
      // fails the digit test.
      if (c < '0' || c > '9' || id > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
      id = id * 10 + (c - '0');
    }
    packet.id = id;
  }
  packet.payload = std::string(rest.substr(bracket));
  return packet;
}

HappySocketApplicationFrame decode(std::string_view text) {
  if (text.size() > kMaxFrameBytes || text.empty()) return {unknown()};
  if (text.front() == '0') return {socket_frame::EngineOpen{support::toBytes(text.substr(1))}};
  if (text.front() == '2') return {socket_frame::EnginePing{}};
  if (text == "3") return {socket_frame::EnginePong{}};
  if (text.starts_with("40")) {
    if (text.size() == 2) return {socket_frame::SocketConnect{std::nullopt}};
    return {socket_frame::SocketConnect{support::toBytes(text.substr(2))}};
  }
  if (text.starts_with("42")) {
    const std::optional<ArrayPacket> packet = arrayPacket(text);
    if (!packet) return {unknown()};
    const std::optional<support::Json> array = parseStructured(packet->payload);
    if (!array || !array->is_array() || array->empty() || !(*array)[0].is_string()) return {unknown()};
    // An event with only a name, such as `42["ping"]`, gets `{}` as its argument; elements after
    // the second are ignored.
    support::Json argument = support::Json::object();
    if (array->size() >= 2) {
      if (!(*array)[1].is_object()) return {unknown()};
      argument = (*array)[1];
    }
    return {socket_frame::Event{(*array)[0].get<std::string>(), support::toBytes(support::writeJson(argument))}};
  }
  if (text.starts_with("43")) {
    const std::optional<ArrayPacket> packet = arrayPacket(text);
    if (!packet || !packet->id) return {unknown()};
    const std::optional<support::Json> array = parseStructured(packet->payload);
    if (!array || !array->is_array()) return {unknown()};
    return {socket_frame::Acknowledgement{*packet->id, support::toBytes(packet->payload)}};
  }
  return {unknown()};
}

std::optional<std::int64_t> eventAcknowledgementID(std::string_view text) {
  // The array is not parsed here, so `4217[oops` still yields 17 although `decode` answers
  // unknown.
  if (!text.starts_with("42") || text.size() > kMaxFrameBytes) return std::nullopt;
  const std::optional<ArrayPacket> packet = arrayPacket(text);
  return packet ? packet->id : std::nullopt;
}

std::optional<RPCRequest> rpcRequest(std::string_view text) {
  if (!text.starts_with("42") || text.size() > kMaxFrameBytes) return std::nullopt;
  const std::optional<ArrayPacket> packet = arrayPacket(text);
  // Without an id no acknowledgement could refer to the request, so it is refused.
  if (!packet || !packet->id) return std::nullopt;
  const std::optional<support::Json> array = parseStructured(packet->payload);
  if (!array || !array->is_array() || array->size() < 2) return std::nullopt;
  const support::Json& name = (*array)[0];
  const support::Json& argument = (*array)[1];
  if (!name.is_string() || name.get<std::string>() != "rpc-request" || !argument.is_object()) return std::nullopt;
  const auto method = argument.find("method");
  const auto params = argument.find("params");
  if (method == argument.end() || params == argument.end() || !method->is_string() || !params->is_string()) {
    return std::nullopt;
  }
  return RPCRequest{method->get<std::string>(), params->get<std::string>(), *packet->id};
}

std::optional<std::string> acknowledgementFrame(std::int64_t id, std::string_view response) {
  try {
    // The response travels as a JSON string inside the array: id 17 and response `ok` give
    // `4317["ok"]`.
    return "43" + std::to_string(id) + support::writeJson(support::Json::array({std::string(response)}));
  } catch (const support::Error&) {
    return std::nullopt;
  }
}

}  // namespace varn::happy::HappySocketFrameCodec
