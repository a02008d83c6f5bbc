#pragma once
// Every decoder of the relay client that reads bytes from outside, behind
// one entry point for the fuzzer and the corpus replay: the first byte
// chooses the decoder, the rest is its input. Each input must decode or be
// refused with the decoder's own error (RelayError, the JSON DecodeError, a
// stream chunk's DecodeError); anything else (a crash, another exception)
// is a fault. Where two paths must agree (the event stream fed whole and a
// byte at a time, a presence snapshot whole and element by element), they
// are compared; where an encoder exists (terminal messages, presence
// reports, a pairing's gone notice, the channel ciphers' seal), the decoded
// value must come back from its own encoding.

#include "support/bytes.h"

namespace varn::relay::fuzzing {

// Runs one input; throws std::logic_error for a fault it can see.
void decode(support::ByteView input);

}  // namespace varn::relay::fuzzing
