#pragma once
// What the panes' fuzzer checks, shared by the libFuzzer target and the test
// that replays its corpus (tests/windows_fuzz_corpus_test.cpp):
// `checkPairPayload` reads the bytes as the pairing invitation record and
// draws the QR code of whatever payload it yields. Any exception that leaves
// it is a fault.

#include "support/bytes.h"

namespace varn::app::fuzzing {

void checkPairPayload(support::ByteView data);

}  // namespace varn::app::fuzzing
