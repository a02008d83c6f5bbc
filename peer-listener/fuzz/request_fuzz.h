#pragma once
// The fuzz properties of the request server's decoders, shared by the
// libFuzzer targets and the corpus replay tests:
//   checkKivRequest: any body decodes to a request or is refused with
//     invalidProof or the JSON decoder's error, never anything else; the
//     pairing records decode the same way;
//   checkMessageStream: a header and chunks (the input's first three bytes
//     are the announced length, then chunks of a two-byte length each) are
//     reassembled into a valid message or refused with invalidProof;
//   checkControlReply: the body of a pairing control answer, given to every
//     call of the control client as a 200 answer and as a 409 one, gives the
//     call's value, the JSON decoder's error or a pairing failure
//     (IrohPairingFailure, a rejection among them), never anything else.

#include "support/bytes.h"

namespace varn::peer_listener::fuzzing {

void checkKivRequest(support::ByteView data);
void checkMessageStream(support::ByteView data);
void checkControlReply(support::ByteView data);

}  // namespace varn::peer_listener::fuzzing
