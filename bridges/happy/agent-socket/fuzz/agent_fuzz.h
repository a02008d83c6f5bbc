#pragma once
// The fuzz properties of the daemon bridge's readers, shared by the libFuzzer
// targets and the corpus replay tests:
//   - `checkAgentHttp`: the response head parser and the body decoder give
//     the same head, body, end and refusal whether the bytes come whole or
//     cut where the input chooses; bodies keep to their bounds.
//   - `checkAgentJson`: the daemon's documents (snapshot, configuration,
//     question, hello, journal entries) read without failing, except for the
//     refusals their readers document, and the journal entries project onto
//     a state without failing.

#include "support/bytes.h"

namespace varn::happy::fuzzing {

void checkAgentHttp(support::ByteView data);
void checkAgentJson(support::ByteView data);

}  // namespace varn::happy::fuzzing
