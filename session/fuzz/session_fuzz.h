#pragma once
// The thread store's fuzz properties, shared by the libFuzzer targets and the
// corpus replay tests:
// - `checkCursor`: any text as a transcript cursor either reads as no cursor
//   or as one that formats back to the same text;
// - `checkJsonColumn`: the first byte picks one of the store's stored JSON
//   documents (message parts, identity proofs, queued and unaccepted inputs,
//   attention reasons, navigation and reading states, draft attachments,
//   annotations and answer targets, new-thread drafts, submitted creations,
//   permission actions, turn usage, project associations, attention issues
//   and preferences),
//   the rest is the column's text: it decodes, or is refused with the
//   decoder's error, and what decodes encodes to text that decodes to the
//   same text again.
// Both throw std::logic_error for a broken property; any other exception that
// leaves them is a fault too.

#include "support/bytes.h"

namespace varn::session::fuzzing {

void checkCursor(support::ByteView data);
void checkJsonColumn(support::ByteView data);

}  // namespace varn::session::fuzzing
