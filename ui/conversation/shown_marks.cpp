/*
 * Cuts a text at its marks, either into a flat list of UTF-16 offsets or into styled runs. The
 * spans of a ShownText count UTF-8 bytes while QString counts UTF-16 units, so shownMarks converts
 * as it goes and appendShown slices the bytes before making strings. The document classes build
 * such runs again and refill their target when a property changes.
 */
#include "ui/conversation/shown_marks.h"

#include <algorithm>

#include "support/utf8.h"
#include "ui/theme/marked_text.h"

namespace varn::ui::conversation {

// Spans are taken in ascending order; one that starts before the last counted end, or ends past
// the text, is dropped. After "aé", a three-byte character marked at bytes 3 to 6 gives 2, 3.
QList<int> shownMarks(const ShownText& shown) {
  QList<int> marks;
  std::size_t byte = 0;
  std::size_t unit = 0;
  // UTF-16 offsets of the spans' ends, counted on in one pass.
  const auto advance = [&](std::size_t to) {
    unit += support::utf16Length(std::string_view(shown.text).substr(byte, to - byte));
    byte = to;
    return static_cast<int>(unit);
  };
  for (const ShownText::Span& span : shown.spans) {
    if (span.shownEnd > shown.text.size() || span.shownBegin < byte) continue;
    // Skipping leaves `byte` and `unit` untouched, so the next advance counts the line break too.
    if (std::string_view(shown.text).substr(span.shownBegin, span.shownEnd - span.shownBegin) == "\n") continue;
    const int begin = advance(span.shownBegin);
    const int end = advance(span.shownEnd);
    if (begin < end) marks << begin << end;
  }
  return marks;
}

StyledText markedRuns(const QString& text, const QVariant& marks, const QTextCharFormat& plain) {
  StyledText styled;
  QTextCharFormat mark = plain;
  mark.merge(shownMarkFormat());
  int at = 0;
  // With five units and marks [1, 3] the runs are 0–1 plain, 1–3 marked and 3–5 plain. The ranges
  // must ascend without overlap, or text would be repeated.
  for (const auto& [begin, end] : markRanges(marks, static_cast<int>(text.size()))) {
    if (begin > at) styled.runs.push_back({text.mid(at, begin - at), plain, std::nullopt, 0, 0});
    styled.runs.push_back({text.mid(begin, end - begin), mark, std::nullopt, 0, 0});
    at = end;
  }
  if (at < text.size()) styled.runs.push_back({text.mid(at), plain, std::nullopt, 0, 0});
  return styled;
}

void appendShown(StyledText& text, std::string_view source, const QTextCharFormat& format,
                 const ShownTextOptions& options) {
  if (source.empty()) return;
  // Plain ASCII holds nothing a rule marks.
  if (std::all_of(source.begin(), source.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    text.runs.push_back({QString::fromUtf8(source.data(), static_cast<qsizetype>(source.size())), format, std::nullopt,
                         0, 0});
    return;
  }
  const ShownText shown = showText(source, options);
  const std::string_view drawn = shown.text;
  const auto piece = [&](std::size_t begin, std::size_t end) {
    return QString::fromUtf8(drawn.data() + begin, static_cast<qsizetype>(end - begin));
  };
  // Everything before `at` is already in a run. The spans are used unchecked, so they must ascend,
  // not overlap and lie within the drawn text.
  std::size_t at = 0;
  for (const ShownText::Span& span : shown.spans) {
    if (span.shownBegin > at) text.runs.push_back({piece(at, span.shownBegin), format, std::nullopt, 0, 0});
    QTextCharFormat mark = format;
    // A line break that stands for another draws no tint.
    if (drawn.substr(span.shownBegin, span.shownEnd - span.shownBegin) != "\n") mark.merge(shownMarkFormat());
    // The slice comes from `source` by the span's source offsets, as drawn and source text differ
    // in length. A line break gets it too, so it still stands for the original one.
    standsFor(mark, QString::fromUtf8(source.data() + span.sourceBegin,
                                      static_cast<qsizetype>(span.sourceEnd - span.sourceBegin)));
    text.runs.push_back({piece(span.shownBegin, span.shownEnd), mark, std::nullopt, 0, 0});
    at = span.shownEnd;
  }
  if (at < drawn.size()) text.runs.push_back({piece(at, drawn.size()), format, std::nullopt, 0, 0});
}

void appendPiles(StyledText& text, std::string_view source, const QTextCharFormat& format) {
  // Prose without piles skips showText and stays one run; with them, ShownMarks::none leaves the
  // other characters unmarked.
  if (ShownTextRules::pilesMarks(source)) {
    return appendShown(text, source, format, {.marks = ShownMarks::none, .stackedMarks = true});
  }
  if (!source.empty()) {
    text.runs.push_back({QString::fromUtf8(source.data(), static_cast<qsizetype>(source.size())), format, std::nullopt, 0, 0});
  }
}

StyledText piledRuns(const QString& text) {
  StyledText styled;
  const QByteArray utf8 = text.toUtf8();
  const std::string_view source(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  if (ShownTextRules::pilesMarks(source)) {
    appendPiles(styled, source, {});
  } else if (!text.isEmpty()) {
    // Uses `text` itself rather than the UTF-8 copy, whose conversion would lose any unpaired
    // surrogate.
    styled.runs.push_back({text, {}, std::nullopt, 0, 0});
  }
  return styled;
}

MarkedDocument::MarkedDocument(QObject* parent) : QObject(parent) {}

void MarkedDocument::componentComplete() { filler_.componentComplete(target_, markedRuns(text_, marks_)); }

// The target may be null, and the QPointer turns null by itself if the document is destroyed
// first.
void MarkedDocument::setTarget(QQuickTextDocument* target) {
  if (target == target_) return;
  target_ = target;
  Q_EMIT targetChanged();
  refill();
}

void MarkedDocument::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  Q_EMIT textChanged();
  refill();
}

// When text and marks change one after the other, the first refill pairs the new value with the
// old other one, and the second settles both.
void MarkedDocument::setMarks(const QVariant& marks) {
  if (marks == marks_) return;
  marks_ = marks;
  Q_EMIT marksChanged();
  refill();
}

// Reads the members afresh, so if a signal handler has changed another property meanwhile, the
// fill still uses the latest values.
void MarkedDocument::refill() { filler_.fill(target_, markedRuns(text_, marks_)); }

void PiledDocument::setSource(const QString& source) {
  if (source == source_) return;
  source_ = source;
  Q_EMIT sourceChanged();
  // The inherited setText takes the finished runs in a QVariant; handlers of sourceChanged run
  // before it.
  setText(QVariant::fromValue(piledRuns(source_)));
}

}  // namespace varn::ui::conversation
