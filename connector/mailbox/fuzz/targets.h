#pragma once
// What the read body fuzzer checks, shared by the libFuzzer target and the
// test that replays its corpus (tests/read_recognition_test.cpp). The first
// byte picks the read lane (its value modulo 11, in the lanes' order); the
// rest is an opened read body as a device sent it. Recognising it either
// names a read the lane serves or fails with the relay client's error
// (`invalidResponse`, `invalidConfiguration` on the pairing lane) or the
// device-request codec's `DataPlaneCodecError`; a recognised read of the history,
// live and pages lanes is of the kinds those lanes serve.
//
// A broken property throws `support::testing::PropertyViolation`; any other
// exception escapes: both are faults.

#include "support/bytes.h"

namespace varn::connector::fuzz {

void readBody(support::ByteView input);

// What the Paseo read works fuzzer checks (tests/paseo_operations_test.cpp
// replays its corpus): the input is a read request's bytes as operation
// admission offers them to the six Paseo read works (plan mode, thinking
// level, service tier, session model, workspace files, git diff) for a fixed
// operation and device. None of them throws, and at most one takes the
// bytes: the kinds are distinct, so the order admission offers them in
// cannot change what a request is.
void paseoReadRequest(support::ByteView input);

}  // namespace varn::connector::fuzz
