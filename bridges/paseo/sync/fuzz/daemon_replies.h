#pragma once
// Every reader of the Paseo daemon's replies that the sync library holds,
// behind one entry point for the fuzzer and the corpus replay. The first byte
// chooses the reader and the rest is its input:
//
//   0x01  a create reply (`PaseoThreadCreation::mapCreateResponse`)
//   0x02  a legacy create reply's worktree (`acceptedWorktreeCwd`)
//   0x03  a set-model reply (`mapSetModelResponse`)
//   0x04  a workspace record's branch (`currentBranch`)
//   0x05  a file explorer listing (`PaseoWorkspaceFiles::directoryEntries`)
//   0x06  a file explorer read (`PaseoWorkspaceFiles::fileSource`)
//
// Any other first byte (every creation record starts with "{") makes the whole
// input a creation record sequence (fuzz/creation_records.h). For 0x05 and
// 0x06 the input's first line is the path asked about and the rest the reply;
// for the others the rest is the reply (JSON), asked with request id "r1" and
// agent "a1" of host "h1". Input that is no JSON is not a reply and is
// skipped.
//
// Each reader answers a value or its own refusal (the typed error it
// raises, or none); anything else is a fault. Beyond that the value must say
// what the reply says (the agent id, the error code, the accepted flag, the
// branch, the file's text), a reply for request "r1" must be refused when
// asked for another request, and a listing read whole gives the entries that
// its entries give read one at a time. Throws std::logic_error for a fault it
// can see.

#include "support/bytes.h"

namespace varn::paseo::fuzzing {

void decode(support::ByteView input);

}  // namespace varn::paseo::fuzzing
