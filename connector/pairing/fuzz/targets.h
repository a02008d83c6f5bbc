#pragma once
// What the pairing fuzzer checks, shared by the libFuzzer target and the
// test that replays its corpus (tests/fuzz_corpus_test.cpp). The first byte
// picks a reader of outside input, the rest is its input:
//
//   0  the cloud pairing ledger document as stored (any bytes decode or are
//      refused with a decode error; a decoded ledger encodes to a document
//      that decodes to itself)
//   1  a device's hello as the relay leg carries it, and the nonce choice and
//      acknowledgement built from it (never a failure: a hello that does not
//      read is no hello)
//
// A broken property throws `support::testing::PropertyViolation`; any other
// exception escapes: both are faults.

#include "support/bytes.h"

namespace varn::connector::fuzz {

void pairingInput(support::ByteView input);

}  // namespace varn::connector::fuzz
