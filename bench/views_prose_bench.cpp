// The conversation views' prose work, each beside a floor measured in the
// same run (bench/bench_ratio.h for the paired ones):
//
//   - StreamedReplyPerDelta: the per-delta work of a streamed 100 KB reply
//     in 50-byte deltas, one display frame per delta: the reveal buffer's
//     update, tick and revealed text, the display message made at the cut-off
//     and compared with the entry's, and the text view's light path (the
//     segments and paragraphs of the revealed text, the fade record advanced,
//     the inline styling of the growing paragraph). Its floor is the same
//     work in the reply's first tenth: "first_ns" and "last_ns" per delta,
//     "x_first_tenth" their ratio. What keeps it flat: the streamed text is
//     one shared text from the message's part through the reveal's track to
//     the display node and the light segment cache (extended in place,
//     compared by length within its buffer); the cache reads new lines only
//     and tells the fade which paragraphs it kept.
//   - PainterOverThousandParagraphs: the painter's reader over the HTML of
//     1,000 paragraphs with code spans and links, against one cmark-gfm parse
//     of the same text (x_cmark_parse).
//   - TableColumnSizing: the column sizing of a 50 × 10 table (widths and
//     row heights of its 500 cells), against parsing the table's source
//     (x_parse_table).
//
//   bench_views --benchmark_filter='Streamed|Painter|TableColumn'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_ratio.h"
#include "domain/chat_message.h"
#include "markdown/cmark_tree.h"
#include "markdown/markdown_blocks.h"
#include "markdown/markdown_table.h"
#include "markdown/message_text.h"
#include "markdown/paint_runs.h"
#include "renderer/display_message.h"
#include "renderer/display_store.h"
#include "renderer/reveal_buffer.h"
#include "renderer/streaming_text_fade.h"
#include "support/clock.h"
#include "support/shared_text.h"

namespace views_prose_bench {

using namespace varn;
using Clock = std::chrono::steady_clock;

// An agent reply of about `bytes`: paragraphs with inline styling, lists and
// headings, no fenced code (which would turn the inline styling off).
std::string reply(std::size_t bytes) {
  static const char* pieces[] = {
      ("The session layer merges an older page before the anchor is captured, so the view measures against "
       "the new first row and the reading position moves by the height of the inserted rows. **This** is the "
       "fault, and `session/timeline_windows.cpp` is where it lives.\n\n"),
      "- capture the anchor first\n- merge the page\n- restore the anchor after the merge\n\n",
      "## Why it matters\n\n",
      ("A reader who scrolls back into history sees the text *jump* by a few hundred points each time a page "
       "arrives; see https://example.com/notes for the measurements and the [design](https://example.com/d).\n\n"),
  };
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) text += pieces[i % std::size(pieces)];
  text.resize(bytes);
  return text;
}

domain::ChatMessage streamingReply() {
  domain::ChatMessage message;
  message.id = std::string(1, 'm');
  message.agentID = std::string(1, 'a');
  message.role = domain::MessageRole::agent;
  message.state = domain::MessageState::streaming;
  message.parts.push_back(domain::MessagePart::text(std::string()));
  return message;
}

void StreamedReplyPerDelta(benchmark::State& state) {
  const std::string text = reply(100 * 1024);
  constexpr std::size_t kDelta = 50;
  const std::size_t deltas = (text.size() + kDelta - 1) / kDelta;
  const std::size_t tenth = deltas / 10;
  double bestFirst = std::numeric_limits<double>::infinity();
  double bestLast = std::numeric_limits<double>::infinity();
  for (auto _ : state) {
    renderer::RevealBuffer reveal;
    renderer::DisplayStore store(std::make_shared<support::ManualClock>());
    markdown::LightSegmentCache cache;
    renderer::StreamingTextFade fade{{}, {}};
    domain::ChatMessage message = streamingReply();
    store.upsert(message, {});
    const auto entry = store.entry("m");
    double now = 1000;
    double first = 0;
    double last = 0;
    for (std::size_t d = 0; d < deltas; ++d) {
      const auto start = Clock::now();
      support::SharedText& content = message.parts[0].asText()->content;
      content += std::string_view(text).substr(d * kDelta, kDelta);
      now += 1.0 / 60;
      reveal.updateShared("m", 0, content, true, false, false, now);
      reveal.tick(now);
      const std::size_t revealed = reveal.revealedText("m", 0).size();
      entry->updateDisplay(renderer::DisplayMessage::make(message, {{0, static_cast<std::int64_t>(revealed)}},
                                                          {{0, reveal.text("m", 0)}}));
      // The text view draws the display message's text.
      const auto* node = entry->display().nodes.empty() ? nullptr : entry->display().nodes[0].asTextBlock();
      const auto& segments = cache.updateShared(node ? node->content : support::SharedText());
      const std::vector<std::string>& paragraphs = segments.front().paragraphs;
      fade = std::move(fade).updating(
          paragraphs, support::Date{now}, [](std::string_view p) { return markdown::MessageText::visibleText(p); },
          cache.keptParagraphs());
      if (!paragraphs.empty()) benchmark::DoNotOptimize(markdown::MessageText::streamingInline(paragraphs.back()));
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      if (d < tenth) first += elapsed;
      if (d >= deltas - tenth) last += elapsed;
    }
    bestFirst = std::min(bestFirst, first / static_cast<double>(tenth));
    bestLast = std::min(bestLast, last / static_cast<double>(tenth));
  }
  state.counters["first_ns"] = bestFirst * 1e9;
  state.counters["last_ns"] = bestLast * 1e9;
  state.counters["x_first_tenth"] = bestLast / bestFirst;
}
BENCHMARK(StreamedReplyPerDelta)->Iterations(5)->Unit(benchmark::kMillisecond);

void PainterOverThousandParagraphs(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 1000; ++i) {
    text += "Paragraph " + std::to_string(i) + " opens `src/app/file" + std::to_string(i) +
            ".c` and links to [the notes](https://example.com/" + std::to_string(i) + ") with **strong** text.\n\n";
  }
  std::vector<std::string> html;
  for (const auto& block : markdown::markdownBlocks(text)) html.push_back(block.html);
  varn::bench::compareWithFloors(
      state,
      [&] {
        for (const std::string& block : html) benchmark::DoNotOptimize(markdown::AgentClosedMarkdown::paintedRuns(block));
      },
      // cmark-gfm with its own allocation.
      varn::bench::Floor{"cmark_parse", [&] {
        benchmark::DoNotOptimize(markdown::CmarkTree(text, markdown::CmarkTree::Memory::heap).plainText().size());
      }});
  state.counters["paragraphs"] = static_cast<double>(html.size());
}
BENCHMARK(PainterOverThousandParagraphs)->Iterations(20);

void TableColumnSizing(benchmark::State& state) {
  constexpr std::size_t kColumns = 10;
  constexpr std::size_t kRows = 50;
  std::string source = "|";
  for (std::size_t c = 0; c < kColumns; ++c) source += " column " + std::to_string(c) + " |";
  source += "\n|";
  for (std::size_t c = 0; c < kColumns; ++c) source += "---|";
  source += "\n";
  std::vector<double> ideal;
  for (std::size_t r = 0; r < kRows; ++r) {
    source += "|";
    for (std::size_t c = 0; c < kColumns; ++c) {
      source += " cell " + std::to_string(r) + "." + std::to_string(c) + " |";
      ideal.push_back(40.0 + static_cast<double>((r * 7 + c * 13) % 200));
    }
    source += "\n";
  }
  varn::bench::compareWithFloors(
      state,
      [&] {
        const auto metrics = markdown::MarkdownTableMetrics::measure(
            kColumns, ideal.size(), [&](std::size_t i) { return ideal[i]; },
            [&](std::size_t i, double width) { return std::ceil(ideal[i] / width) * 20.0; }, 900.0);
        benchmark::DoNotOptimize(metrics.height());
      },
      varn::bench::Floor{"parse_table", [&] { benchmark::DoNotOptimize(markdown::MarkdownTable::parse(source)); }});
}
BENCHMARK(TableColumnSizing)->Iterations(2000);

}  // namespace views_prose_bench
