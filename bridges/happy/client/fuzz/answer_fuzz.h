#pragma once
// The fuzz property of the Happy client's readers of the service's answers,
// shared by the libFuzzer target and the corpus replay test: any body read as
// each REST record (sessions, messages, machines, upload grants), as the
// replay bootstrap's envelopes and as one replayed envelope decodes or is
// refused with the JSON decoder's error, never anything else; the message
// correlations of any body are "<id>:<seq>" texts and never fail. The login
// answer gives a non-empty token or the decoder's error or `malformed`, the
// download grant its address or the decoder's error, the account link answer
// one of its three states or `malformed`; each value read back from the
// fields it came as reads the same. Any body read as opened content is a JSON
// object, which sealed again under a legacy and a data key opens the same, or
// `malformed` "JSON after decrypt"; read as a replay bootstrap answer it gives
// the envelopes the JSON decoder reads, which read back the same from their
// JSON form, or `invalidResponse`.

#include "support/bytes.h"

namespace varn::happy::fuzzing {

void checkServiceAnswer(support::ByteView data);

}  // namespace varn::happy::fuzzing
