#pragma once
// What the shown-text fuzzer checks, shared by the libFuzzer target and the
// test that replays its corpus (tests/shown_text_rules_test.cpp). The first
// byte picks how a text is shown (its marks and look-alikes, folds, one
// line, piles), the next two its cuts; the rest is the host's text.
// `checkShownText` holds the rules to their promises:
// - what is drawn never holds a control a view would obey (no bidi control
//   where marks are drawn, no character that draws nothing nor a C0 or C1
//   control in a command, no line break but a line feed, none at all on one
//   line) nor a mark's opening bracket that is not a mark's;
// - each span stands for what it says: a mark for its one character (a
//   look-alike letter's exactly for the letters support::LookAlikeLetters
//   finds, of every word that reads as another in a command, a path or a
//   name, of words that mix scripts and of the words of hosts, addresses
//   and paths in text to read, none drawn as itself), U+FFFD for one invalid byte, a line feed for one line break, a fold for blanks
//   and line breaks alone, a pile's count for stacked marks alone, so a fold
//   never hides a character that draws something;
// - the copy maps back: the drawn text between the spans is the source's own
//   bytes, the spans cover the source in order, and what a copy of all of it
//   takes is the source up to the cut; the cut keeps to its bytes and lines;
// - what is left out is counted without fault;
// - a thread's title is drawn as text to read on one line, under the same
//   promises;
// - a host name's IDNA ASCII form is its own, and its Unicode form's.
// A broken property throws support::testing::PropertyViolation.

#include "support/bytes.h"

namespace varn::ui::conversation::fuzzing {

void checkShownText(support::ByteView data);

}  // namespace varn::ui::conversation::fuzzing
