#pragma once
// What the diff fuzzers check, shared by the libFuzzer targets and the test
// that replays their corpora (tests/diff_fuzz_corpus_test.cpp), on any bytes:
//
// - `checkUnifiedDiff`: `UnifiedDiffPresentation::parse` accounts for every
//   line of the text: the metadata, git's file headers, each hunk's header
//   and one row per body line, which written back with its marker is that
//   line; rows are numbered from the hunk's start on each side, annotations
//   carry no number, and the counts are the added and removed rows.
// - `checkTurnPatch`: `RecordedTurnFileEdits::final` gives all or nothing:
//   every path passes `validRelativePath` and none repeats; the patches,
//   joined with line feeds, are the text with its CR LF turned into LF, each
//   opening with its "diff --git " line; each file's counts are its block's
//   parse, or 0 for a block without hunks.
//
// A broken property throws support::testing::PropertyViolation.

#include "support/bytes.h"

namespace varn::diff::fuzzing {

void checkUnifiedDiff(support::ByteView data);
void checkTurnPatch(support::ByteView data);

}  // namespace varn::diff::fuzzing
