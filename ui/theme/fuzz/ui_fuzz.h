#pragma once
// What the UI library's fuzzers check, shared by the libFuzzer targets and
// the test that replays their corpora (tests/ui_fuzz_corpus_test.cpp):
// - `checkL10nFormat`: the checked formatter on a text (the input after its
//   first byte) with up to four arguments of the kinds the first byte picks:
//   it fills the text or refuses it, and a filled text stays under its cap;
// - `checkCatalogue`: the localisation catalogue's reader on any bytes;
// - `checkMarkdown`: a Markdown document laid out with the agent prose and
//   the user bubble themes.
// A broken property throws support::testing::PropertyViolation; any other
// exception that leaves them is a fault too.

#include "support/bytes.h"

namespace varn::ui::fuzzing {

void checkL10nFormat(support::ByteView data);
void checkCatalogue(support::ByteView data);
void checkMarkdown(support::ByteView data);

}  // namespace varn::ui::fuzzing
