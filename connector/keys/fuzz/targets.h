#pragma once
// What the key store fuzzers check, shared by the libFuzzer targets and the
// test that replays their corpora (tests/fuzz_corpus_test.cpp): the push slot
// ledger document and the machine manifest, both files other processes (or an
// earlier version) may have written, and the items the device key stores and
// the organisation state store read back from a folder or the keychain. A reader may refuse with its own typed
// failure (`support::Error`); any other exception, or a broken property
// (`support::testing::PropertyViolation`), is a fault.

#include "support/bytes.h"

namespace varn::connector::fuzz {

// Any bytes read as a ledger (an empty one at worst), and the ledger's
// document reads back as the same ledger.
void pushSlotLedger(support::ByteView input);
// Any bytes decode to a manifest or a typed failure; a manifest's file bytes
// decode to itself.
void machineManifest(support::ByteView input);
// The first byte chooses the reader, the rest is the stored item or file:
//   0 a stored device: a value or none; a value encodes and decodes to itself
//   1 a signing key pair: a value or none; a usable pair encodes and decodes
//     back to the same pair
//   2 the review deadline: a value or none; its text reads back to the same
//     text
//   3 the rejected review nonces: read line by line (the whole text reads as
//     its pieces around any line break do), and the text written for them
//     reads back to them
//   4 org-state.json: entries or a typed failure; entries are one per key in
//     order, and their file text decodes to themselves
// None of the item readers throws at all.
void storedItems(support::ByteView input);

}  // namespace varn::connector::fuzz
