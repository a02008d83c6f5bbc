#include "ui/theme/marked_text.h"

#include <QPainter>
#include <QTextBoundaryFinder>
#include <QTextLine>
#include <QTextOption>
#include <QVariantList>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "ui/theme/palette.h"

namespace varn::ui {

std::vector<std::pair<int, int>> markRanges(const QVariant& marks, int length) {
  std::vector<std::pair<int, int>> ranges;
  if (!marks.isValid() || !marks.canConvert<QVariantList>()) return ranges;
  const QVariantList list = marks.value<QVariantList>();
  int last = 0;
  for (qsizetype i = 0; i + 1 < list.size(); i += 2) {
    bool beginOk = false;
    bool endOk = false;
    const int begin = list[i].toInt(&beginOk);
    const int end = std::min(list[i + 1].toInt(&endOk), length);
    if (!beginOk || !endOk || begin < last || begin >= end) continue;
    ranges.emplace_back(begin, end);
    last = end;
  }
  return ranges;
}

QColor shownMarkFill() {
  const Rgba fill = resolve(palette::shownMark(), ColorEnvironment{});
  return QColor::fromRgbF(static_cast<float>(fill.red), static_cast<float>(fill.green), static_cast<float>(fill.blue),
                          static_cast<float>(fill.alpha));
}

QTextCharFormat shownMarkFormat() {
  QTextCharFormat format;
  format.setBackground(shownMarkFill());
  return format;
}

struct MarkedTextItem::Layout {
  QString drawn;  // the text as laid out: its line breaks as line separators, "…" where elided
  std::vector<std::pair<int, int>> marks;
  QTextLayout text;
  int lines = 0;  // the lines drawn, the first ones of `text`
  bool truncated = false;
  double naturalWidth = 0;
  QSizeF content;
};

namespace {

QString laidOutText(const QString& text) {
  QString out = text;
  for (QChar& c : out) {
    if (c == u'\n' || c == u'\r') c = QChar::LineSeparator;
  }
  return out;
}

struct LaidLines {
  int lines = 0;
  bool more = false;  // text left past the lines laid out
};

// Lays `layout` out at `width` (none: unwrapped), at most `maximum` lines
// (0: all), and one more when there is more to tell it from the end.
LaidLines layLines(QTextLayout& layout, const QString& text, const QFont& font, const QTextOption& option,
                   double width, int maximum) {
  layout.clearLayout();
  layout.setText(text);
  layout.setFont(font);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  LaidLines laid;
  double y = 0;
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    if (maximum > 0 && laid.lines == maximum) {
      laid.more = true;
      line.setLineWidth(width > 0 ? width : FLT_MAX);
      line.setPosition(QPointF(0, y));
      break;
    }
    line.setLeadingIncluded(true);
    line.setLineWidth(width > 0 ? width : FLT_MAX);
    line.setPosition(QPointF(0, y));
    y += line.height();
    ++laid.lines;
  }
  layout.endLayout();
  return laid;
}

double naturalWidthOf(const QString& text, const QFont& font, QTextOption option) {
  QTextLayout scratch;
  option.setWrapMode(QTextOption::NoWrap);
  layLines(scratch, text, font, option, -1, 0);
  double widest = 0;
  for (int i = 0; i < scratch.lineCount(); ++i) widest = std::max(widest, scratch.lineAt(i).naturalTextWidth());
  return widest;
}

}  // namespace

MarkedTextItem::MarkedTextItem(QQuickItem* parent)
    : QQuickPaintedItem(parent), markColor_(shownMarkFill()), layout_(std::make_unique<Layout>()) {
  setAntialiasing(true);
}

MarkedTextItem::~MarkedTextItem() = default;

template <typename T>
void MarkedTextItem::assign(T& field, const T& value, void (MarkedTextItem::*changed)(), Redo redo) {
  if (value == field) return;
  field = value;
  Q_EMIT(this->*changed)();
  if (redo == Redo::layout) {
    invalidate();
  } else {
    update();
  }
}

void MarkedTextItem::setText(const QString& text) { assign(text_, text, &MarkedTextItem::textChanged, Redo::layout); }

void MarkedTextItem::setMarks(const QVariant& marks) {
  assign(marks_, marks, &MarkedTextItem::marksChanged, Redo::layout);
}

void MarkedTextItem::setFont(const QFont& font) { assign(font_, font, &MarkedTextItem::fontChanged, Redo::layout); }

void MarkedTextItem::setColor(const QColor& color) {
  assign(color_, color, &MarkedTextItem::colorChanged, Redo::paint);
}

void MarkedTextItem::setMarkColor(const QColor& color) {
  assign(markColor_, color, &MarkedTextItem::colorChanged, Redo::paint);
}

void MarkedTextItem::setWrapMode(WrapMode mode) {
  assign(wrapMode_, mode, &MarkedTextItem::layoutInputsChanged, Redo::layout);
}

void MarkedTextItem::setMaximumLineCount(int count) {
  assign(maximumLineCount_, std::max(count, 0), &MarkedTextItem::layoutInputsChanged, Redo::layout);
}

void MarkedTextItem::setElide(ElideMode mode) {
  assign(elide_, mode, &MarkedTextItem::layoutInputsChanged, Redo::layout);
}

void MarkedTextItem::setHorizontalAlignment(HAlignment alignment) {
  assign(alignment_, alignment, &MarkedTextItem::layoutInputsChanged, Redo::layout);
}

int MarkedTextItem::lineCount() { return layout().lines; }
bool MarkedTextItem::truncated() { return layout().truncated; }
double MarkedTextItem::contentWidth() { return layout().content.width(); }
double MarkedTextItem::contentHeight() { return layout().content.height(); }

QString MarkedTextItem::drawnText() {
  ensureLaidOut();
  QString drawn = layout().drawn;
  for (QChar& c : drawn) {
    if (c == QChar::LineSeparator) c = u'\n';
  }
  return drawn;
}

std::vector<QRectF> MarkedTextItem::markRectangles() {
  ensureLaidOut();
  const Layout& laid = layout();
  std::vector<QRectF> rectangles;
  for (const auto& [begin, end] : laid.marks) {
    for (int i = 0; i < laid.lines; ++i) {
      const QTextLine line = laid.text.lineAt(i);
      const int from = std::max(begin, line.textStart());
      const int to = std::min(end, line.textStart() + line.textLength());
      if (from >= to) continue;
      const double a = line.cursorToX(from);
      const double b = line.cursorToX(to);
      rectangles.emplace_back(std::min(a, b), line.y(), std::abs(b - a), line.height());
    }
  }
  return rectangles;
}

void MarkedTextItem::paint(QPainter* painter) {
  ensureLaidOut();
  const Layout& laid = layout();
  painter->save();
  for (const QRectF& rectangle : markRectangles()) painter->fillRect(rectangle, markColor_);
  painter->setPen(color_);
  for (int i = 0; i < laid.lines; ++i) laid.text.lineAt(i).draw(painter, QPointF(0, 0));
  painter->restore();
}

void MarkedTextItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
  // A new width lays the text out again in the item's own polish, before
  // the frame is drawn: not inside the layout that gave the width, whose
  // pass the new height would otherwise start again and again.
  if (newGeometry.width() != oldGeometry.width() && isComponentComplete()) {
    stale_ = true;
    polish();
  }
}

void MarkedTextItem::updatePolish() {
  QQuickPaintedItem::updatePolish();
  if (stale_) invalidate();
}

void MarkedTextItem::ensureLaidOut() {
  if (stale_) invalidate();
}

void MarkedTextItem::componentComplete() {
  QQuickPaintedItem::componentComplete();
  invalidate();
}

void MarkedTextItem::invalidate() {
  stale_ = true;
  if (!isComponentComplete() || layingOut_) return;
  // A new implicit size may give the item a new width, which lays it out
  // again: until the layout stands.
  layingOut_ = true;
  for (int i = 0; i < 4 && stale_; ++i) layOut();
  layingOut_ = false;
}

// What was laid out last: the item lays out as soon as an input changes
// (once built), never while a binding reads it.
const MarkedTextItem::Layout& MarkedTextItem::layout() { return *layout_; }

void MarkedTextItem::layOut() {
  stale_ = false;
  Layout& laid = *layout_;
  const QString text = laidOutText(text_);
  const bool rightToLeft = text_.isRightToLeft();
  QTextOption option;
  option.setUseDesignMetrics(true);
  option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
  switch (alignment_) {
    case AlignNatural:
      option.setAlignment((rightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute);
      break;
    case AlignLeft:
      option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
      break;
    case AlignRight:
      option.setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
      break;
    case AlignHCenter:
      option.setAlignment(Qt::AlignHCenter);
      break;
  }
  const double natural = naturalWidthOf(text, font_, option);
  const double available = width() > 0 ? width() : std::ceil(natural);
  switch (wrapMode_) {
    case NoWrap:
      option.setWrapMode(QTextOption::NoWrap);
      break;
    case WordWrap:
      option.setWrapMode(QTextOption::WordWrap);
      break;
    case WrapAnywhere:
      option.setWrapMode(QTextOption::WrapAnywhere);
      break;
    case Wrap:
      option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
      break;
  }
  const int maximum = maximumLineCount_;
  std::vector<std::pair<int, int>> marks = markRanges(marks_, static_cast<int>(text.size()));
  LaidLines lines = layLines(laid.text, text, font_, option, available, maximum);
  laid.drawn = text;
  laid.truncated = lines.more;

  // The line that ends the drawing: the last one allowed, or the first one
  // too wide for the item on one line.
  int cutLine = -1;
  if (elide_ == ElideRight) {
    if (lines.more) cutLine = lines.lines - 1;
    for (int i = 0; i < lines.lines && (cutLine < 0 || i < cutLine); ++i) {
      if (laid.text.lineAt(i).naturalTextWidth() > available + 0.01) cutLine = i;
    }
  }
  // A one-line text elided at its start or in its middle (a path): its
  // first line, as much of its end (and start) as fits around "…".
  if ((elide_ == ElideLeft || elide_ == ElideMiddle) && lines.lines > 0 &&
      (lines.more || laid.text.lineAt(0).naturalTextWidth() > available + 0.01 ||
       (maximumLineCount_ == 1 && text.contains(QChar::LineSeparator)))) {
    const qsizetype separator = text.indexOf(QChar::LineSeparator);
    const int end = separator >= 0 ? static_cast<int>(separator) : static_cast<int>(text.size());
    std::vector<int> cuts;  // character boundaries outside marks, 0 to end
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    auto mark = marks.begin();
    for (int at = 0; at >= 0 && at <= end; at = static_cast<int>(graphemes.toNextBoundary())) {
      while (mark != marks.end() && mark->second <= at) ++mark;
      if (mark == marks.end() || at <= mark->first) cuts.push_back(at);
      if (at == end) break;
    }
    const QString ellipsis(QChar(0x2026));
    QTextOption one = option;
    one.setWrapMode(QTextOption::NoWrap);
    const auto width = [&](const QString& shown) { return naturalWidthOf(shown, font_, one); };
    // The last of `cuts` in [from, to) for which `fits` holds, the first
    // when none does (the answers turn once, from true to false).
    const auto lastFitting = [&](std::size_t from, std::size_t to, const auto& fits) {
      std::size_t low = from;
      std::size_t high = to;
      while (low < high) {
        const std::size_t middle = (low + high) / 2;
        if (fits(cuts[middle])) {
          low = middle + 1;
        } else {
          high = middle;
        }
      }
      return low > from ? low - 1 : from;
    };
    int keep = 0;  // the start's characters kept
    if (elide_ == ElideMiddle) {
      const double half = (available - width(ellipsis)) / 2;
      keep = cuts[lastFitting(0, cuts.size(), [&](int at) { return width(text.left(at)) <= half; })];
    }
    // The first cut past the kept start whose end fits beside it: the cuts'
    // fit turns from false to true, so search for the last that does not.
    const auto keptStart = std::lower_bound(cuts.begin(), cuts.end(), keep) - cuts.begin();
    const auto fitsFrom = [&](int at) {
      return width(text.left(keep) + ellipsis + text.mid(at, end - at)) <= available + 0.01;
    };
    std::size_t from = static_cast<std::size_t>(keptStart);
    std::size_t to = cuts.size();
    while (from < to) {
      const std::size_t middle = (from + to) / 2;
      if (fitsFrom(cuts[middle])) {
        to = middle;
      } else {
        from = middle + 1;
      }
    }
    const int resume = from < cuts.size() ? cuts[from] : end;
    laid.drawn = text.left(keep) + ellipsis + text.mid(resume, end - resume);
    std::vector<std::pair<int, int>> kept;
    for (const auto& [begin, finish] : marks) {
      if (finish <= keep) kept.emplace_back(begin, finish);
      if (begin >= resume && finish <= end) kept.emplace_back(begin - resume + keep + 1, finish - resume + keep + 1);
    }
    marks = std::move(kept);
    lines = layLines(laid.text, laid.drawn, font_, option, available, 1);
    laid.truncated = true;
  }
  if (cutLine >= 0 && lines.lines > 0) {
    const QTextLine line = laid.text.lineAt(cutLine);
    const int start = line.textStart();
    // The line's text, and no further than it can show: past the point
    // of a left-to-right line at the item's width nothing fits.
    int limit = line.textStart() + line.textLength();
    if (!rightToLeft) limit = std::min(limit, line.xToCursor(available, QTextLine::CursorBetweenCharacters) + 1);
    limit = std::min(limit, static_cast<int>(text.size()));
    const qsizetype paragraphEnd = text.indexOf(QChar::LineSeparator, start);
    if (paragraphEnd >= 0) limit = std::min(limit, static_cast<int>(paragraphEnd));
    // Where the line may end: a character's end, never inside a mark.
    std::vector<int> cuts;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(start);
    auto mark = marks.begin();
    for (int at = start; at >= 0 && at <= limit; at = static_cast<int>(graphemes.toNextBoundary())) {
      while (mark != marks.end() && mark->second <= at) ++mark;
      if (mark == marks.end() || at <= mark->first) cuts.push_back(at);
      if (at == limit) break;
    }
    const QString ellipsis(QChar(0x2026));
    QTextOption one = option;
    one.setWrapMode(QTextOption::NoWrap);
    const auto fits = [&](int at) {
      int end = at;
      while (end > start && text[end - 1].isSpace()) --end;
      return naturalWidthOf(text.mid(start, end - start) + ellipsis, font_, one) <= available + 0.01;
    };
    // The last cut that fits (widths grow with the cut).
    std::size_t low = 0;
    std::size_t high = cuts.size();
    while (low < high) {
      const std::size_t middle = (low + high) / 2;
      if (fits(cuts[middle])) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    int at = low > 0 ? cuts[low - 1] : start;
    while (at > start && text[at - 1].isSpace()) --at;
    laid.drawn = text.left(at) + ellipsis;
    std::erase_if(marks, [&](const auto& mark) { return mark.second > at; });
    lines = layLines(laid.text, laid.drawn, font_, option, available, cutLine + 1);
    laid.truncated = true;
  }
  laid.marks = std::move(marks);
  laid.lines = lines.lines;
  double height = 0;
  double widest = 0;
  for (int i = 0; i < laid.lines; ++i) {
    const QTextLine line = laid.text.lineAt(i);
    height = line.y() + line.height();
    widest = std::max(widest, line.naturalTextWidth());
  }
  laid.naturalWidth = natural;
  laid.content = QSizeF(widest, height);
  setImplicitSize(std::ceil(natural), std::ceil(height));
  update();
  Q_EMIT laidOut();
}

}  // namespace varn::ui
