#pragma once
// What the LAN fuzzer checks, shared by the libFuzzer target and the test that
// replays its corpus (tests/fuzz_corpus_test.cpp): the request target of a
// device's WebSocket upgrade, read into connector, device and token or
// refused with no value; a broken property throws
// `support::testing::PropertyViolation`.

#include "support/bytes.h"

namespace varn::connector::fuzz {

void devicePath(support::ByteView input);

}  // namespace varn::connector::fuzz
