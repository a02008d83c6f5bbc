#pragma once
// What the system-error fuzzer checks, shared by the libFuzzer target and the
// test that replays its corpus (tests/renderer_fuzz_corpus_test.cpp), on any
// agent text:
// - `AgentSystemError::decode` answers only for a text that starts with the
//   marker, and every answer has a status within 400 to 599 or a code of 1
//   to 64 ASCII letters, digits or underscores;
// - a display message built from the text as an agent reply has one error
//   node holding the whole text exactly when the decoder answers, and its
//   text block otherwise holds the text unchanged;
// - every reveal cut-off of the text gives a prefix of it, or a prefix
//   followed by one U+FFFD.
// A broken property throws support::testing::PropertyViolation.

#include "support/bytes.h"

namespace varn::renderer::fuzzing {

void checkSystemError(support::ByteView data);

}  // namespace varn::renderer::fuzzing
