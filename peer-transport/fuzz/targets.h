#pragma once
// What the peer transport's fuzzers check, shared by the libFuzzer targets
// and the test that replays their corpora (fuzz/corpus_test.cpp).
//
// Each function takes one input. The decoders answer a value or their own
// refusal; an exception or a broken property
// (`support::testing::PropertyViolation`) is a fault.

#include "support/bytes.h"

namespace varn::peer_transport::fuzz {

// One WebSocket message of the relay protocol: decoded messages encode back
// to the same bytes, and a client's proof of its key is checked against a
// fixed challenge.
void relayMessage(support::ByteView input);

// The peer protocol's framing: varints read whole and byte by byte agree,
// a framed request (length, then the Wire encoding) decodes or is refused,
// and what decodes encodes back to the same bytes.
void wire(support::ByteView input);

// One datagram beside QUIC (address discovery and probes): what decodes
// carries the side magic, encodes back to the same bytes, and a request's
// widest answer is no longer than the request.
void sideDatagram(support::ByteView input);

// One write of a connection's qlog as ngtcp2 hands it over (records, each
// optionally led by 0x1E): the observer counts no more lost packets than
// there are records nor more STOP_SENDING notices than the text names, and
// the same write read again counts the same again.
void qlogWrite(support::ByteView input);

// Reply items and framed requests read from a stream as it arrives, after a
// first byte that sets the size of the pieces, whether oversized items are
// read past and the request budget: the pieces and the whole read alike, an
// item never takes more than the frame it announces (exactly that once read),
// and a request holds its length in both budgets while it lives.
void streamItems(support::ByteView input);

}  // namespace varn::peer_transport::fuzz
