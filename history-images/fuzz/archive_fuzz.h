#pragma once
// The fuzz properties of history-images' decoders of files, shared by the
// libFuzzer targets and the corpus replay tests:
//   checkArchiveHeader: any file start parses to a valid header whose data
//     begins inside the bytes read, or is refused as invalidData; a parsed
//     header written back parses to the same references;
//   checkTurnRecord: any payload of a turn archive row decodes to a record or
//     is refused with the JSON decoder's error; a record's snapshot for a
//     workspace holds only paths inside it (relative, no empty, "." or ".."
//     part, no ".git") and only the command kinds asked for;
//   checkImageProbe: any bytes a phone sends as an image probe to no value
//     or to a positive pixel size of a kind whose signature the bytes carry
//     (JPEG: FF D8, libjpeg's start marker; PNG as `matchesMimeType` sees
//     it; HEIC as `isHeic` and `matchesMimeType` do; `other` only from the
//     HEIF loader: an ISO "ftyp" box first), the same on every read and for
//     a copy of the bytes elsewhere in memory; for an image within the pixel
//     limits and 4,000,000 pixels, the full decode's verdict is the same on
//     every read, and an image it calls complete makes a thumbnail.

#include "support/bytes.h"

namespace varn::history_images::fuzzing {

void checkArchiveHeader(support::ByteView data);
void checkTurnRecord(support::ByteView data);
void checkImageProbe(support::ByteView data);

}  // namespace varn::history_images::fuzzing
