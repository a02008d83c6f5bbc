#include "peer-listener/fuzz/request_fuzz.h"

#include <algorithm>
#include <stdexcept>

#include "peer-listener/kiv_request.h"
#include "peer-protocol/message_send_messages.h"
#include "peer-protocol/pairing_records.h"
#include "support/error.h"

namespace varn::peer_listener::fuzzing {

namespace {

// Only the decoder's own refusals may leave a decoder.
template <class F>
void refusesCleanly(F decode) {
  try {
    decode();
  } catch (const support::DecodeError&) {
  } catch (const support::Error& e) {
    if (!e.is(peer_protocol::IrohPairingFailure::invalidProof)) throw std::logic_error("an unexpected refusal: " + e.code());
  }
}

}  // namespace

void checkKivRequest(support::ByteView data) {
  refusesCleanly([&] { decodeKivRequest(data); });
  refusesCleanly([&] { decodePairCommand(data); });
  refusesCleanly([&] { decodePairReceipt(data); });
}

void checkMessageStream(support::ByteView data) {
  if (data.size() < 3) return;
  const std::int64_t announced = (std::int64_t{data[0]} << 16 | std::int64_t{data[1]} << 8 | data[2]) % 262'144;
  try {
    peer_protocol::MessageStreamAssembly assembly{peer_protocol::MessageSendStreamHeader(announced)};
    std::size_t at = 3;
    while (at + 2 <= data.size()) {
      const std::size_t length = std::min<std::size_t>(data[at] << 8 | data[at + 1], data.size() - at - 2);
      assembly.add(data.subspan(at + 2, length));
      at += 2 + length;
    }
    const auto message = assembly.finish();
    if (!message.text()) throw std::logic_error("an invalid message was accepted");
  } catch (const support::Error& e) {
    if (!e.is(peer_protocol::IrohPairingFailure::invalidProof)) throw std::logic_error("an unexpected refusal: " + e.code());
  }
}

}  // namespace varn::peer_listener::fuzzing
