#pragma once
// What the key store fuzzers check, shared by the libFuzzer targets and the
// test that replays their corpora (tests/fuzz_corpus_test.cpp): the push slot
// ledger document and the machine manifest, both files other processes (or an
// earlier version) may have written. A reader may refuse with its own typed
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

}  // namespace varn::connector::fuzz
