#include "ui/conversation/shown_marks.h"

#include "support/utf8.h"
#include "ui/theme/marked_text.h"

namespace varn::ui::conversation {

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
  for (const auto& [begin, end] : markRanges(marks, static_cast<int>(text.size()))) {
    if (begin > at) styled.runs.push_back({text.mid(at, begin - at), plain, std::nullopt, 0, 0});
    styled.runs.push_back({text.mid(begin, end - begin), mark, std::nullopt, 0, 0});
    at = end;
  }
  if (at < text.size()) styled.runs.push_back({text.mid(at), plain, std::nullopt, 0, 0});
  return styled;
}

MarkedDocument::MarkedDocument(QObject* parent) : QObject(parent) {}

void MarkedDocument::componentComplete() { filler_.componentComplete(target_, markedRuns(text_, marks_)); }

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

void MarkedDocument::setMarks(const QVariant& marks) {
  if (marks == marks_) return;
  marks_ = marks;
  Q_EMIT marksChanged();
  refill();
}

void MarkedDocument::refill() { filler_.fill(target_, markedRuns(text_, marks_)); }

}  // namespace varn::ui::conversation
