#pragma once
// What the domain fuzzers check, shared by the libFuzzer targets and the test
// that replays their corpora (tests/fuzz_corpus_test.cpp). Any exception that
// leaves a check, a broken property (`support::testing::PropertyViolation`)
// or any other, is a fault.

#include "support/bytes.h"

namespace varn::domain::fuzz {

// Composer text holding inline skill tokens, as a device or the store hands
// it back. The first byte chooses what the rest is:
//   0 the composer text itself
//   1 a token's JSON payload, placed Base64-encoded inside one token
//   2 a token's body (meant to be Base64), placed inside one token
// None of the text functions throws. Reading is deterministic; every token
// found has a non-empty name and path, and its skill's own token reads back
// as the same skill. In valid UTF-8 text, the tokens are in order, apart and
// each at its range; each can be removed at its range; the expanded and the
// displayed texts are the text with each token replaced (by its instruction,
// by one U+FFFC); and every raw offset outside a token maps to a display
// offset and back to itself. A payload that reads gives one token covering
// the whole text.
void inlineSkill(support::ByteView input);

}  // namespace varn::domain::fuzz
