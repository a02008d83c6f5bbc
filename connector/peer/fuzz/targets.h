#pragma once
// What the lineage store's fuzzer checks, shared by the libFuzzer target and
// the test that replays its corpus (tests/fuzz_corpus_test.cpp): the value
// under "varn-tolm.connector.lineage" in the user defaults, which an earlier
// version, another process or a hand edit may have written. The codec never
// throws; a broken property (`support::testing::PropertyViolation`) is a
// fault.

#include "support/bytes.h"

namespace varn::connector::fuzz {

// The first byte chooses what the rest is:
//   0 a stored value: it reads, the same each time, as the entries of a JSON
//     array of objects with a text "fingerprint" and a numeric "recordedAt"
//     (other keys ignored), and as empty when it is anything else; the
//     entries encode, their value decodes to themselves, and the text stays
//     the same from its second rewrite on
//   1 entries made from the bytes (an eight-byte date, a length byte and the
//     fingerprint's bytes, repeated): a date that is no finite number has no
//     stored value; otherwise the value decodes to the same entries, a
//     fingerprint that is not UTF-8 with U+FFFD for its invalid parts
void storedLineage(support::ByteView input);

}  // namespace varn::connector::fuzz
