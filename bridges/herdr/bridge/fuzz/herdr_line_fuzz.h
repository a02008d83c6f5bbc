#pragma once
// The fuzz properties of herdr's readers, shared by the libFuzzer target and
// the corpus replay. The first byte's top bit chooses the reader:
//
// - clear: herdr's lines. The rest, fed to the line reader whole or cut at
//   the point the first byte's low seven bits choose, gives the same messages
//   (or the same refusal); every message read as an agent list or a pane read
//   either answers or refuses with `HerdrError::malformed`, and read as a
//   status event answers one exactly when it is one, with the names the
//   message holds, and the same event again from its own canonical form.
// - set: a pairing text. The rest parses to nothing, a socket or an SSH
//   tunnel; the answer does not change with whitespace around the text, its
//   fields are the text's own, and the payload's canonical text parses to it
//   again.

#include "support/bytes.h"

namespace varn::herdr::fuzzing {

void checkHerdrInput(support::ByteView data);

}  // namespace varn::herdr::fuzzing
