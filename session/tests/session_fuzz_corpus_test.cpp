/*
 * Runs the stored corpus files, and a few cursor texts given here, through the check functions of
 * the session fuzz targets as ordinary tests.
 */
#include <gtest/gtest.h>

#include "session/fuzz/session_fuzz.h"
#include "support/tests/fuzz_corpus.h"

namespace session_fuzz_corpus_test {

using varn::support::asBytes;

TEST(SessionFuzzCorpus, CursorsReadAsNothingOrFormatBackToThemselves) {
  varn::support::testing::replayCorpus("session/tests/corpus/cursor", varn::session::fuzzing::checkCursor, 8);
  // Near misses of a number: leading zeros, a plus sign, minus zero, a space, and
  // 9223372036854775808, one more than a signed 64-bit integer holds.
  for (const char* text : {"p:a:b:1", "p:s:007", "r00", "r+1", "p:s:-0", "p:s: 1", "r9223372036854775808"}) {
    varn::session::fuzzing::checkCursor(asBytes(text));
  }
}

TEST(SessionFuzzCorpus, JsonColumnsDecodeOrAreRefusedAndSurviveTheirOwnEncoding) {
  varn::support::testing::replayCorpus("session/tests/corpus/json_column", varn::session::fuzzing::checkJsonColumn,
                                       19);
}

}  // namespace session_fuzz_corpus_test
