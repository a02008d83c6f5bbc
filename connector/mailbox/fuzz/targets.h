#pragma once
// What the read body fuzzer checks, shared by the libFuzzer target and the
// test that replays its corpus (tests/read_recognition_test.cpp). The first
// byte picks the read lane (its value modulo 11, in the lanes' order); the
// rest is an opened read body as a device sent it. Recognising it either
// names a read the lane serves or fails with the relay client's error
// (`invalidResponse`, `invalidConfiguration` on the pairing lane) or the
// device-request codec's `DataPlaneCodecError` (or a record's own JSON reader's
// `support::DecodeError`, which the codec passes on); a recognised read of the history,
// live and pages lanes is of the kinds those lanes serve.
//
// A broken property throws `support::testing::PropertyViolation`; any other
// exception escapes: both are faults.

#include "support/bytes.h"

namespace varn::connector::fuzz {

void readBody(support::ByteView input);

// What the action body fuzzer checks (replayed by
// tests/action_admission_test.cpp): the input is an opened action body. It
// decodes or fails with the device-request codec's error (its own, or a
// record's JSON reader's); a decoded request has an action key or is refused
// with `invalidResponse`; the key of a message and of a turn interrupt reads
// back to exactly the ids it was made of (the agent id counted), and a
// host-setup key begins with its prefix.
void actionBody(support::ByteView input);

// What operation admission reads of a claim once its body is open. The first
// byte gives the claim's flags (bit 0 interactive, bit 1 control, bit 2
// cancelling, bit 3 an `after` of 5, bit 4 an `after` of 4,294,967,295); the
// rest is the opened operation. It either fails to decode with the codec's
// error, is refused (`invalidResponse`) as a command no claim carries or one
// of another operation, or gets the route its command and flags call for; a
// fresh read is offered to the archive read and the git facts check, which
// answer without throwing, and an archive work only for an archive read.
void operationClaim(support::ByteView input);

// What the Paseo read works fuzzer checks (tests/paseo_operations_test.cpp
// replays its corpus): the input is a read request's bytes as operation
// admission offers them to the six Paseo read works (plan mode, thinking
// level, service tier, session model, workspace files, git diff) for a fixed
// operation and device. None of them throws, and at most one takes the
// bytes: the kinds are distinct, so the order admission offers them in
// cannot change what a request is.
void paseoReadRequest(support::ByteView input);

}  // namespace varn::connector::fuzz
