#include "bridges/happy/client/fuzz/socket_frame_fuzz.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

#include "bridges/happy/client/happy_socket_frame_codec.h"
#include "support/json_fwd.h"
#include "support/utf8.h"

namespace varn::happy::fuzzing {

namespace Codec = HappySocketFrameCodec;

void checkSocketFrame(support::ByteView data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  const HappySocketApplicationFrame frame = Codec::decode(text);

  if (const auto* event = std::get_if<socket_frame::Event>(&frame.value)) {
    if (!support::parseJson(support::toString(event->payload)).is_object()) {
      throw std::logic_error("an event whose argument is not an object");
    }
  }
  if (const auto* ack = std::get_if<socket_frame::Acknowledgement>(&frame.value)) {
    if (ack->id < 0 || !support::parseJson(support::toString(ack->payload)).is_array()) {
      throw std::logic_error("an acknowledgement without an id or an array");
    }
  }
  if (const std::optional<Codec::RPCRequest> call = Codec::rpcRequest(text)) {
    const auto* event = std::get_if<socket_frame::Event>(&frame.value);
    if (!event || event->name != "rpc-request" || Codec::eventAcknowledgementID(text) != call->ackID) {
      throw std::logic_error("a call the decoder reads otherwise");
    }
  }
  if (const std::optional<std::int64_t> id = Codec::eventAcknowledgementID(text)) {
    const std::optional<Codec::ArrayPacket> packet = Codec::arrayPacket(text);
    if (!packet || packet->id != id || *id < 0) throw std::logic_error("an id the packet reader reads otherwise");
  }

  // The answer to a call: the input's first bytes pick the id, the rest is the response.
  if (data.size() < 2) return;
  const std::int64_t id = (static_cast<std::int64_t>(data[0]) << 8 | data[1]) * 65'537;
  const std::string_view response = text.substr(2);
  const std::optional<std::string> written = Codec::acknowledgementFrame(id, response);
  if (!written || written->size() > Codec::kMaxFrameBytes) return;  // not UTF-8, or too long to read back
  const HappySocketApplicationFrame answered = Codec::decode(*written);
  const auto* ack = std::get_if<socket_frame::Acknowledgement>(&answered.value);
  if (!ack || ack->id != id) throw std::logic_error("a written acknowledgement that does not decode");
  const support::Json answer = support::parseJson(support::toString(ack->payload));
  if (support::isValidUtf8(response) && answer != support::Json::array({std::string(response)})) {
    throw std::logic_error("a written acknowledgement that carries another response");
  }
}

}  // namespace varn::happy::fuzzing
