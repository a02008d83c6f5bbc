#pragma once
// Properties the libFuzzer targets of surfaces/ check, shared with the test
// that replays their corpora.

#include "support/bytes.h"

namespace varn::surfaces::fuzzing {

// Pasted skill sources: the install parser refuses only with its own error,
// and what it calls a skill reads as a skill file named as suggested.
void checkSkillSource(support::ByteView data);
// Agent replies: the reply readers refuse only with the transport's own
// errors, and discovered entries are well formed.
void checkAgentReply(support::ByteView data);
// A draft's stored target hosts: read as a list of host ids or refused with
// the JSON DecodeError, the same way twice, and a list read comes back from
// its own stored text.
void checkDraftHostList(support::ByteView data);

}  // namespace varn::surfaces::fuzzing
