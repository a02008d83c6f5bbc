#pragma once
// What the context fold fuzzer checks, shared by the libFuzzer target and the
// test that replays its corpus (tests/fold_fuzz_corpus_test.cpp), on any
// message text:
// - `ContextFold::split` accounts for every line: walking the segments in
//   order meets the text's lines one by one, each folded block adding only
//   its opening and closing tag lines;
// - no segment is dropped or merged wrongly: two plain segments never
//   follow each other, every folded tag is a fold tag, and a plain segment
//   split again stays one plain segment;
// - `isInjectionOnly` says true exactly when the split has a folded block
//   and its plain segments are white space.
// A broken property throws support::testing::PropertyViolation.

#include "support/bytes.h"

namespace varn::markdown::fuzzing {

void checkContextFold(support::ByteView data);

}  // namespace varn::markdown::fuzzing
