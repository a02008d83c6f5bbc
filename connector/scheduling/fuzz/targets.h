#pragma once
// What the scheduling fuzzers check, shared by the libFuzzer target and the
// test that replays its corpus (tests/fuzz_corpus_test.cpp): the delivery
// journal's files, which another process, an earlier version, a crash or a
// hand edit may have left in its directory. A file that does not decode must
// fail with `support::DecodeError` alone, the failure the journal moves aside;
// any other exception, or a broken property
// (`support::testing::PropertyViolation`), is a fault.

#include "support/bytes.h"

namespace varn::connector::fuzz {

// The first byte chooses the kind of journal file, the rest is its text:
//   0 a delivery or fence entry
//   1 an agent's history replacements
//   2 an agent's checkpoints
// The text decodes or is refused with a `support::DecodeError`; the text the
// journal writes back for a decoded file decodes to that same text.
void journalFiles(support::ByteView input);

}  // namespace varn::connector::fuzz
