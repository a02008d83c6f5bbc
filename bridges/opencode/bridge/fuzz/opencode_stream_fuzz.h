#pragma once
// The fuzz property of the opencode event stream, shared by the libFuzzer
// target and the corpus replay test. The first byte chooses a piece size,
// the rest is the body of an event stream, read as the stream client reads
// it (lines cut by the SSE splitter, each line through
// `OpenCodeSseClient::parse`):
//   - read whole and read in pieces, the body gives the same lines, the same
//     kinds, texts and events (or the same refusal), and a line reads the
//     same with a CR after it;
//   - every event re-reads the same from its written form, and its session
//     is the same whether looked up in its parsed properties or in their text;
//   - the events, each attributed to its session as the connection does, go
//     through two fresh reducers that know the same sessions: one gets them
//     as read from the wire, the other rebuilt from their canonical text.
//     Neither throws, and both answer the same sync events and end in the
//     same observable state.

#include "support/bytes.h"

namespace varn::opencode::fuzzing {

void checkOpenCodeStream(support::ByteView data);

}  // namespace varn::opencode::fuzzing
