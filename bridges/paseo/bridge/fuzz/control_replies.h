#pragma once
// The bridge folder's fuzz entry: the kernel socket table reader
// (fuzz/tcp_table_fuzz.h) and the readers of the daemon's session control
// replies, behind one entry point for the libFuzzer target and the corpus
// replay. A first byte of 0x01 or 0x02 chooses a control reply reader and
// the rest of the input is its reply (JSON); any other input (a socket table
// starts with its header line) is a whole socket table for checkTcpTable.
//
//   0x01  a fork context reply (`PaseoForkContextReply::decode`), asked for
//         request "r1" of agent "a1" up to position 7 of epoch "e1"
//   0x02  an agent record's Dodiv plan toggle and state
//         (`PaseoBridge::dodivPlanEnabled`, `dodivPlanState`)
//
// Each reader answers a value or its own refusal (for the fork context the
// transcript sync error or the bridge's unsupported payload, a reply that
// does not echo the question always being an identity conflict; none for
// the plan readers); the value must say what the reply says, a reply read
// again from its own plain JSON gives the same answer, and a reply answers
// no other question. Throws std::logic_error for a fault it can see.

#include "support/bytes.h"

namespace varn::paseo::fuzzing {

void decodeBridgeInput(support::ByteView input);

}  // namespace varn::paseo::fuzzing
