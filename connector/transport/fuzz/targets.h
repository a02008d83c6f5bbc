#pragma once
// What the transport fuzzer checks, shared by the libFuzzer target and the
// test that replays its corpus (tests/fuzz_corpus_test.cpp).
//
// The first byte of an input picks one decoder of what the relay or a device
// sends (hello, peer-closed notice, read relay v2 announcement, error body,
// device-leg token, a text on a relay leg) or of the signing key file; the
// rest is its input. A
// decoder may answer no value or refuse with its own typed failure
// (`support::Error`); any other exception escapes, and a broken property
// throws `support::testing::PropertyViolation`: both are faults.

#include "support/bytes.h"

namespace varn::connector::fuzz {

void relayDocument(support::ByteView input);

}  // namespace varn::connector::fuzz
