#pragma once
// The fuzz properties of history-images' decoders of files, shared by the
// libFuzzer targets and the corpus replay tests:
//   checkArchiveHeader: any file start parses to a valid header whose data
//     begins inside the bytes read, or is refused as invalidData; a parsed
//     header written back parses to the same references;
//   checkTurnRecord: any payload of a turn archive row decodes to a record or
//     is refused with the JSON decoder's error; a record's snapshot for a
//     workspace holds only paths inside it (relative, no empty, "." or ".."
//     part, no ".git") and only the command kinds asked for.

#include "support/bytes.h"

namespace varn::history_images::fuzzing {

void checkArchiveHeader(support::ByteView data);
void checkTurnRecord(support::ByteView data);

}  // namespace varn::history_images::fuzzing
