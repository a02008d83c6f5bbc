#pragma once
// The archive header decoder's fuzz property, shared by the libFuzzer target
// and the corpus replay test: any file start parses to a valid header whose
// data begins inside the bytes read, or is refused as invalidData; a parsed
// header written back parses to the same references.

#include "support/bytes.h"

namespace varn::history_images::fuzzing {

void checkArchiveHeader(support::ByteView data);

}  // namespace varn::history_images::fuzzing
