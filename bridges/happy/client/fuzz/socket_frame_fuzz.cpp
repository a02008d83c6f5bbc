#include "bridges/happy/client/fuzz/socket_frame_fuzz.h"
#include "support/json_library.h"

#include <stdexcept>
#include <string>
#include <string_view>

#include "bridges/happy/client/happy_socket.h"
#include "bridges/happy/client/happy_socket_frame_codec.h"
#include "support/error.h"
#include "support/json_fwd.h"
#include "support/utf8.h"

namespace varn::happy::fuzzing {

namespace Codec = HappySocketFrameCodec;

namespace {

// The socket's reading of a decoded event: its argument object, which the
// event written again from its name and argument gives back.
void checkEventArgument(const socket_frame::Event& event) {
  const support::Json argument = HappySocket::eventArgument(event);
  if (!argument.is_object()) throw std::logic_error("an event whose argument is not an object");
  if (HappySocket::eventArgument(event) != argument) throw std::logic_error("an event argument read two ways");
  const std::string again = "42" + support::writeJson(support::Json::array({event.name, argument}));
  const HappySocketApplicationFrame reread = Codec::decode(again);
  const auto* same = std::get_if<socket_frame::Event>(&reread.value);
  if (!same || same->name != event.name || HappySocket::eventArgument(*same) != argument) {
    throw std::logic_error("an event written again reads otherwise");
  }
}

// A call's result from any answer text: an object, or notConnected.
std::optional<support::Json> resultOf(std::string_view answer) {
  try {
    support::Json result = HappySocket::callResult(answer);
    if (!result.is_object()) throw std::logic_error("a call result that is not an object");
    return result;
  } catch (const support::Error& error) {
    if (!error.is(HappySocketErrorCode::notConnected)) throw std::logic_error("a call result refused otherwise");
    return std::nullopt;
  }
}

// The socket's reading of a decoded acknowledgement: the answer is the first
// of its object arguments, the call's result is that object, and the answer
// written back as an acknowledgement reads the same.
void checkAcknowledgementAnswer(const socket_frame::Acknowledgement& ack) {
  const support::Json arguments = support::parseJson(support::toString(ack.payload));
  if (ack.id < 0 || !arguments.is_array()) throw std::logic_error("an acknowledgement without an id or an array");
  const std::optional<std::string> answer = HappySocket::acknowledgementAnswer(ack);
  if (HappySocket::acknowledgementAnswer(ack) != answer) throw std::logic_error("an answer read two ways");
  bool usable = !arguments.empty();
  for (const support::Json& argument : arguments) usable = usable && argument.is_object();
  if (answer.has_value() != usable) throw std::logic_error("an answer taken from arguments that are not objects");
  if (!answer) return;
  const std::optional<support::Json> result = resultOf(*answer);
  if (!result || *result != arguments[0]) throw std::logic_error("an answer whose result is not its first argument");
  const HappySocketApplicationFrame reread = Codec::decode("43" + std::to_string(ack.id) + "[" + *answer + "]");
  const auto* same = std::get_if<socket_frame::Acknowledgement>(&reread.value);
  if (!same || same->id != ack.id || HappySocket::acknowledgementAnswer(*same) != answer) {
    throw std::logic_error("an answer written again reads otherwise");
  }
}

}  // namespace

void checkSocketFrame(support::ByteView data) {
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  const HappySocketApplicationFrame frame = Codec::decode(text);

  if (const auto* event = std::get_if<socket_frame::Event>(&frame.value)) checkEventArgument(*event);
  if (const auto* ack = std::get_if<socket_frame::Acknowledgement>(&frame.value)) checkAcknowledgementAnswer(*ack);
  // Any text as a call's answer; an object read back from its compact form reads the same.
  if (const std::optional<support::Json> result = resultOf(text)) {
    if (resultOf(support::writeJson(*result)) != result) throw std::logic_error("a call result read back otherwise");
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
