#pragma once
// The fuzz property of the opencode record readers, shared by the libFuzzer
// target and the corpus replay test: the first byte picks a reader, the rest
// is its input; every reader either answers or refuses with a decoding error,
// and an event, a health answer or a project directory list it reads encodes
// back to one that reads the same.

#include "support/bytes.h"

namespace varn::opencode::fuzzing {

void checkOpenCodeRecords(support::ByteView data);

}  // namespace varn::opencode::fuzzing
