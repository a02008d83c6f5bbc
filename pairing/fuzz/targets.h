#pragma once
// What the pairing fuzzers check, shared by the libFuzzer targets and the
// test that replays their corpora (pairing/tests/fuzz_corpus_test.cpp).
//
// Each function takes one input. A decoder may accept it or refuse it with
// its own typed failure (`support::Error`, or no value); any other exception
// escapes, and a broken property throws `support::testing::PropertyViolation`
// (support/tests/fuzz_property.h): both are faults.

#include "support/bytes.h"

namespace varn::pairing::fuzz {

// The relay frame decoder, the agent-model lane's open, and the sequence gap
// detector driven by the input read as 32-bit numbers.
void relayFrame(support::ByteView input);

// The first byte picks one of the wire message decoders (JSON documents of
// the relay channels, the business operation codec, read budgets, git result
// parts, pairing texts and codes); the rest is its input.
void wireMessage(support::ByteView input);

}  // namespace varn::pairing::fuzz
