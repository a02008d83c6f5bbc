#pragma once
// The creation lifecycle's reader of the daemon's creation records behind one
// entry point, for the fuzzer and the corpus replay. The input is one record
// per line (JSON), all of operation "op", given in order to one lifecycle; a
// record is stored or refused (a typed error), a crash or another exception
// is a fault. Throws std::logic_error for a fault it can see: an answer that
// differs from the stored status, a terminal status that changed, a stored
// revision that went back.

#include "support/bytes.h"

namespace varn::paseo::fuzzing {

void readCreationRecords(support::ByteView input);

}  // namespace varn::paseo::fuzzing
