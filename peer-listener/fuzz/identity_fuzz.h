#pragma once
// The fuzz properties of the listener identity's readers, shared by the
// libFuzzer targets and the corpus replay tests:
//   checkIdentityRecord: any bytes are a valid identity (which encodes and
//     validates again to the same identity) or are refused with
//     KivIrohIdentityFailure::invalidConfiguration or the JSON decoder's
//     error, never anything else; the same bytes read as the identity item
//     (`readStoredItem`) answer the same on every read: an identity that
//     `validated` answers too, a pending enrolment (32-byte secret, 64-hex
//     token) that encodes and reads back the same, or one of those two
//     refusals (invalidConfiguration for anything over 4,096 bytes);
//   checkInstallInput: the install mode's standard input (the bytes, through
//     a pipe) is read up to one byte past the record limit, never further,
//     and then checked like a record.

#include "support/bytes.h"

namespace varn::peer_listener::fuzzing {

void checkIdentityRecord(support::ByteView data);
void checkInstallInput(support::ByteView data);

}  // namespace varn::peer_listener::fuzzing
