#pragma once
// The bridge folder's fuzz entry: the kernel socket table reader
// (fuzz/tcp_table_fuzz.h) and the readers of the daemon's session replies,
// behind one entry point for the libFuzzer target and the corpus replay. A
// first byte of 0x01 to 0x04 chooses a reply reader and the rest is its
// input; any other input (a socket table starts with its header line) is a
// whole socket table for checkTcpTable.
//
//   0x01  a fork context reply (`PaseoForkContextReply::decode`), asked for
//         request "r1" of agent "a1" up to position 7 of epoch "e1"
//   0x02  an agent record's Dodiv plan toggle and state
//         (`PaseoDodivPlanReply::enabled`, `state`)
//   0x03  a subagent page reply (`PaseoHistoryReply::subagentPage`), asked by
//         request "r1" of parent "p1" for subagent "s1"
//   0x04  a timeline reply session message (`fetch_agent_timeline_response`)
//         of agent "a1", projected as the sync state projects it, made a
//         page (`PaseoHistoryReply::timelinePage`) and a history page
//         (`historyPage`, `hasContinuousHistoryCursor`)
//
// For 0x01 and 0x02 the rest is the reply (JSON). For 0x03 and 0x04 the
// rest's first line is the cursor asked with (an empty line: none, a tail
// read) and what follows the reply; input without a line break is skipped.
//
// Each reader answers a value or its own refusal (for the fork context the
// transcript sync error or the bridge's unsupported payload, a reply that
// does not echo the question always being an identity conflict; for a
// subagent page orderUnavailable or invalidCursor, a reply that does not
// echo the question always out of order; none for the plan readers and a
// timeline page of another agent); the value must say what the reply says,
// a reply read again from its own plain JSON gives the same answer, and a
// reply answers no other question. A page's messages are the rows' own (no
// more than the rows, each in the reply's epoch and the subagent's scope at
// a position a row gives), an older page stays below its cursor, and the
// next cursor is the epoch and first position, reads back as them and is
// never the cursor asked with. Throws std::logic_error for a fault it can
// see.

#include "support/bytes.h"

namespace varn::paseo::fuzzing {

void decodeBridgeInput(support::ByteView input);

}  // namespace varn::paseo::fuzzing
