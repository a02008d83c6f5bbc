#pragma once
// What the Markdown fuzzers check, shared by the libFuzzer targets and the
// test that replays their corpora (tests/markdown_fuzz_corpus_test.cpp), on
// any message text. A broken property throws
// support::testing::PropertyViolation.
//
// - splitter: `parse` gives closed blocks in order, inside the text, never
//   inverted; streaming the text in chunks whose sizes come from the input
//   keeps closed blocks append-only, the open block at the text's end, and,
//   without a 4,096-byte line, gives the
//   parse of the text up to each chunk's last line feed;
// - sanitizer: the result has no blank lines at either end (its first line
//   keeps its indentation), no white space at its end and no two empty
//   lines in a row outside fenced code;
// - table: a parsed table has as many alignments and cells in every row as
//   headers, both variants of each cell alike in shape and trimmed; a table
//   of the input written out by cmark-gfm that the parser takes has cmark's
//   rows and cells, each cell read on its own showing the text cmark shows
//   in that cell of the writing;
// - long_tables: the input parsed with its long tables' rows past a limit
//   (taken from its first byte) left out of the tree has the whole parse's
//   blocks, a table's as many lines written out, its header and delimiter
//   rows and the rows the limit keeps as the whole parse writes them;
// - paint_html: the painter's runs of any HTML are never empty, and for the
//   HTML cmark writes for each paragraph and heading of the input, the
//   painter's runs show the same text as the runs read from cmark's tree; a
//   block of its own kept without its HTML is one the painter paints nothing
//   of by hand;
// - inline: runs are never empty, neighbouring runs differ in style, and a
//   text without any inline syntax character is one run of itself;
// - bare_links: for the input with all its bare-URL candidates, or any one of
//   them, written as links, the trees tell the plain renderings alike only
//   when they are (the check the linking takes instead of rendering), and
//   the linked text renders as the input does.

#include "support/bytes.h"

namespace varn::markdown::fuzzing {

void checkSplitter(support::ByteView data);
void checkSanitizer(support::ByteView data);
void checkTable(support::ByteView data);
void checkLongTables(support::ByteView data);
void checkPaintHTML(support::ByteView data);
void checkInline(support::ByteView data);
void checkBareLinks(support::ByteView data);

}  // namespace varn::markdown::fuzzing
