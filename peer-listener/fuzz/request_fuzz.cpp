/*
 * Feeds arbitrary bytes to decoders and throws std::logic_error when an outcome breaks a property.
 * checkControlReply builds a control client over a canned transport and drives its calls through
 * answersCleanly, all on one io_context. checkKivRequest runs plain decoders through
 * refusesCleanly, while checkMessageStream parses its own framing and feeds an assembly. Accepted
 * values are discarded, except that a reassembled message must also have text.
 */
#include "peer-listener/fuzz/request_fuzz.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <stdexcept>

#include "net/https_session.h"
#include "peer-listener/kiv_request.h"
#include "peer-listener/pairing_control.h"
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

// Runs one call of the control client to its end; only a decoder's error or
// a pairing failure may come out.
template <class T>
void answersCleanly(boost::asio::io_context& io, support::Task<T> call) {
  std::exception_ptr failure;
  bool done = false;
  // The variadic tail lets one handler serve both Task<void> and tasks that yield a value.
  // Capturing locals by reference works because the loop is run to its end before this function
  // returns.
  boost::asio::co_spawn(io, std::move(call), [&](std::exception_ptr e, auto&&...) {
    failure = e;
    done = true;
  });
  // An io_context that ran out of work stays stopped, so without the restart the next call's run()
  // would return at once and leave done false.
  io.restart();
  io.run();
  // run() also returns when a coroutine is suspended with nothing left to wake it, which only this
  // flag reveals.
  if (!done) throw std::logic_error("a control call did not end");
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const support::DecodeError&) {
  } catch (const support::Error& e) {
    // Every IrohPairingFailure case passes here, whereas refusesCleanly lets only invalidProof
    // through.
    if (!e.as<peer_protocol::IrohPairingFailure>()) throw std::logic_error("an unexpected failure: " + e.code());
  }
}

}  // namespace

void checkControlReply(support::ByteView data) {
  boost::asio::io_context io;
  // A manual clock, set 600 seconds before the 1'900'000'600 in the invite and credential, keeps
  // results independent of wall time, so an input replays identically.
  auto clock = std::make_shared<support::ManualClock>(support::Date::fromUnixSeconds(1'900'000'000), support::Instant{});
  const support::Bytes body(data.begin(), data.end());
  const std::string kiv(64, 'a');
  const peer_protocol::IrohPairingInvite invite{1, std::string(32, 'b'), std::string(64, 'c'), kiv, 1'900'000'600};
  const peer_protocol::IrohPairingCredential credential{kiv, std::string(64, 'd'), invite.invite, std::string(32, 'e'),
                                                        1'900'000'600};
  for (const int status : {200, 409}) {
    // The coroutine reads body and status from the closure rather than its own frame, so the
    // closure has to outlive each call.
    IrohPairingControl::Send send = [body, status](net::HTTPRequest) -> support::Task<IrohPairingControl::Reply> {
      co_return IrohPairingControl::Reply{status, body};
    };
    const IrohPairingControl control("https://control.test", "control.test", send, clock);
    answersCleanly(io, control.enrollKiv(support::Bytes(32, 7), "token"));
    answersCleanly(io, control.issue(kiv, "token"));
    answersCleanly(io, control.inviteStatus(kiv, invite.invite, "token"));
    answersCleanly(io, control.claim(invite, support::Bytes(32, 9), std::string(32, 'e')));
    answersCleanly(io, control.approve(credential, "token"));
    answersCleanly(io, control.status(kiv, credential.tolm, credential.claim, "token"));
    answersCleanly(io, control.revoke(kiv, credential.tolm, "token"));
    IrohPairingControl::Fields fields{{"attachment", std::string(64, 'f')}};
    answersCleanly(io, control.submitFor<peer_protocol::HistoryImageSignedObject>("/attachments/v1/access", fields, "token"));
  }
}

void checkKivRequest(support::ByteView data) {
  refusesCleanly([&] { decodeKivRequest(data); });
  refusesCleanly([&] { decodePairCommand(data); });
  refusesCleanly([&] { decodePairReceipt(data); });
}

void checkMessageStream(support::ByteView data) {
  if (data.size() < 3) return;
  // Three big-endian bytes reduced below 262,144: 04 00 05 is 262,149 and announces 5, while FF FF
  // FF announces 262,143.
  const std::int64_t announced = (std::int64_t{data[0]} << 16 | std::int64_t{data[1]} << 8 | data[2]) % 262'144;
  try {
    peer_protocol::MessageStreamAssembly assembly{peer_protocol::MessageSendStreamHeader(announced)};
    std::size_t at = 3;
    // Requiring two bytes for the length keeps the subtraction below from wrapping; a single
    // leftover byte is ignored.
    while (at + 2 <= data.size()) {
      // A length past the end is cut to what remains: 00 0A followed by 4 bytes gives a 4-byte
      // chunk. A zero length adds an empty chunk and still advances by 2, so the loop ends.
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
