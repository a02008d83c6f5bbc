#include "ui/conversation/prose/markdown_table_rest_model.h"

#include <algorithm>
#include <utility>

#include "support/utf8.h"
#include "ui/conversation/prose/markdown_table_model.h"
#include "ui/conversation/shown_marks.h"
#include "ui/conversation/shown_text_rules.h"
#include "ui/conversation/styled_text.h"

namespace varn::ui {

void MarkdownTableRestModel::setText(const QString& text) {
  if (text == source_) return;
  source_ = text;
  rebuild();
}

void MarkdownTableRestModel::setWhole(bool whole) {
  if (whole == whole_) return;
  whole_ = whole;
  rebuild();
}

void MarkdownTableRestModel::setRightToLeft(bool rightToLeft) {
  if (rightToLeft == rightToLeft_) return;
  beginResetModel();
  rightToLeft_ = rightToLeft;
  endResetModel();
  Q_EMIT textChanged();
}

void MarkdownTableRestModel::rebuild() {
  beginResetModel();
  foldPiles();
  cut_ = !whole_ && cutLongWords();
  pieces_.clear();
  lines_ = 0;
  longestAt_ = 0;
  longestLength_ = 0;
  // The lines lie in [0, end): a last line feed ends the last line and
  // starts none.
  const qsizetype end = text_.endsWith(QLatin1Char('\n')) ? text_.size() - 1 : text_.size();
  Piece piece;
  for (qsizetype at = 0; !text_.isEmpty();) {
    qsizetype next = text_.indexOf(QLatin1Char('\n'), at);
    if (next < 0 || next > end) next = end;
    if (next - at > longestLength_) {
      longestAt_ = at;
      longestLength_ = next - at;
    }
    ++piece.lines;
    if (piece.lines == kPieceLines || next >= end) {
      piece.length = next - piece.at;
      lines_ += piece.lines;
      pieces_.push_back(piece);
      piece = Piece{next + 1, 0, 0};
    }
    if (next >= end) break;
    at = next + 1;
  }
  endResetModel();
  Q_EMIT textChanged();
}

// Each pile of stacked marks drawn as four and one mark for the rest
// (ShownTextRules::stackedMarksShown), its span kept in UTF-16 units of
// the drawn text and the source, counted on in one pass over each.
void MarkdownTableRestModel::foldPiles() {
  stands_.clear();
  text_ = source_;
  const QByteArray utf8 = source_.toUtf8();
  const std::string_view source(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  if (!conversation::ShownTextRules::pilesMarks(source)) return;
  const conversation::ShownText shown = conversation::ShownTextRules::stackedMarksShown(source);
  text_ = QString::fromStdString(shown.text);
  const std::string_view drawn = shown.text;
  const auto units = [](std::string_view text, std::size_t from, std::size_t to) {
    return static_cast<qsizetype>(support::utf16Length(text.substr(from, to - from)));
  };
  Stand last;  // where the counts stand: the end of the span before
  std::size_t drawnByte = 0;
  std::size_t sourceByte = 0;
  for (const conversation::ShownText::Span& span : shown.spans) {
    Stand fold{.fold = true};
    fold.drawnBegin = last.drawnEnd + units(drawn, drawnByte, span.shownBegin);
    fold.drawnEnd = fold.drawnBegin + units(drawn, span.shownBegin, span.shownEnd);
    fold.sourceBegin = last.sourceEnd + units(source, sourceByte, span.sourceBegin);
    fold.sourceEnd = fold.sourceBegin + units(source, span.sourceBegin, span.sourceEnd);
    stands_.push_back(fold);
    last = fold;
    drawnByte = span.shownEnd;
    sourceByte = span.sourceEnd;
  }
}

// Each word (a run between white space, a fold one piece of it) longer
// than a cell draws cut as a cell cuts it (MarkdownTableModel::LongWordCut),
// "…" standing for the rest of the word; whether any was.
bool MarkdownTableRestModel::cutLongWords() {
  const int limit = MarkdownTableModel::kCellWordLimit;
  qsizetype run = 0;
  const bool any = std::any_of(text_.begin(), text_.end(), [&](QChar c) {
    run = c.isSpace() ? 0 : run + 1;
    return run > limit;
  });
  if (!any) return false;
  const QString folded = std::move(text_);
  const std::vector<Stand> folds = std::move(stands_);
  text_.clear();
  text_.reserve(folded.size());
  stands_.clear();
  MarkdownTableModel::LongWordCut words{limit};
  bool cut = false;
  qsizetype keptEnd = 0;  // in the source: the end of what was drawn last
  bool open = false;      // the last stand is a cut whose end comes with what is drawn next
  const auto drawn = [&](qsizetype source) {
    if (open) stands_.back().sourceEnd = source;
    open = false;
  };
  const auto cutHere = [&] {
    cut = open = true;
    stands_.push_back(Stand{text_.size(), text_.size() + 1, keptEnd, keptEnd, false});
    text_ += QChar(0x2026);
  };
  qsizetype at = 0;     // in the folded text
  qsizetype shift = 0;  // the source's offset there less the folded text's
  // The folded text from `at` to `end`, which stands for itself.
  const auto walk = [&](qsizetype end) {
    const QStringView part = QStringView(folded).mid(at, end - at);
    words.walk(
        part,
        [&](QStringView character) {
          const qsizetype source = at + (character.data() - part.data()) + shift;
          drawn(source);
          text_ += character;
          keptEnd = source + character.size();
        },
        cutHere);
  };
  for (const Stand& fold : folds) {
    walk(fold.drawnBegin);
    const qsizetype length = fold.drawnEnd - fold.drawnBegin;
    if (!words.dropping && words.word + length > limit) {
      words.dropping = true;
      cutHere();
    } else if (!words.dropping) {
      words.word += length;
      stands_.push_back(Stand{text_.size(), text_.size() + length, fold.sourceBegin, fold.sourceEnd, true});
      text_ += QStringView(folded).mid(fold.drawnBegin, length);
      keptEnd = fold.sourceEnd;
    }
    at = fold.drawnEnd;
    shift = fold.sourceEnd - fold.drawnEnd;
  }
  walk(folded.size());
  if (open) stands_.back().sourceEnd = source_.size();
  return cut;
}

qsizetype MarkdownTableRestModel::sourceOffset(qsizetype at, bool fromRight) const {
  const auto after = std::upper_bound(stands_.begin(), stands_.end(), at,
                                      [](qsizetype value, const Stand& stand) { return value < stand.drawnBegin; });
  if (after == stands_.begin()) return at;
  const Stand& stand = *std::prev(after);
  if (at == stand.drawnBegin) return stand.sourceBegin;
  if (at < stand.drawnEnd) return fromRight ? stand.sourceEnd : stand.sourceBegin;
  return stand.sourceEnd + (at - stand.drawnEnd);
}

QString MarkdownTableRestModel::sourceOf(int row, int start, int end) const {
  if (row < 0 || static_cast<std::size_t>(row) >= pieces_.size()) return {};
  const Piece& piece = pieces_[static_cast<std::size_t>(row)];
  if (start > end) std::swap(start, end);
  // In the drawn text, past the piece's direction mark.
  const auto drawn = [&](int at) { return piece.at + std::clamp<qsizetype>(at - 1, 0, piece.length); };
  const qsizetype from = sourceOffset(drawn(start), false);
  const qsizetype to = std::max(from, sourceOffset(drawn(end), true));
  return source_.mid(from, to - from);
}

QVariant MarkdownTableRestModel::styled(const Piece& piece) const {
  QString drawn = QChar(rightToLeft_ ? 0x200F : 0x200E) + text_.mid(piece.at, piece.length);
  // One paragraph of lines: a line feed breaks a line, and a carriage
  // return before it (which a document would take for a break of its own)
  // draws as a space.
  for (QChar& c : drawn) {
    if (c == QLatin1Char('\n')) {
      c = QChar::LineSeparator;
    } else if (c == QLatin1Char('\r')) {
      c = QLatin1Char(' ');
    }
  }
  // The folds in the piece, past its direction mark.
  QList<int> marks;
  const qsizetype end = piece.at + piece.length;
  auto stand = std::lower_bound(stands_.begin(), stands_.end(), piece.at,
                                [](const Stand& s, qsizetype at) { return s.drawnEnd <= at; });
  for (; stand != stands_.end() && stand->drawnBegin < end; ++stand) {
    if (stand->fold) {
      marks << static_cast<int>(stand->drawnBegin - piece.at + 1) << static_cast<int>(stand->drawnEnd - piece.at + 1);
    }
  }
  StyledText text = conversation::markedRuns(drawn, QVariant::fromValue(marks));
  text.lineHeight = lineHeight_;
  return QVariant::fromValue(std::move(text));
}

void MarkdownTableRestModel::setLineHeight(double height) {
  if (height == lineHeight_) return;
  // The column places its rows nobody measured yet by their estimates anew.
  beginResetModel();
  lineHeight_ = height;
  endResetModel();
  Q_EMIT lineHeightChanged();
}

QString MarkdownTableRestModel::longestLine() const { return text_.mid(longestAt_, longestLength_); }

int MarkdownTableRestModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(pieces_.size());
}

QVariant MarkdownTableRestModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= pieces_.size()) return {};
  const Piece& piece = pieces_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case textRole:
      // A piece is one paragraph to the text that draws it (its lines
      // broken by line separators): one mark directs it all.
      return QChar(rightToLeft_ ? 0x200F : 0x200E) + text_.mid(piece.at, piece.length);
    case linesRole:
      return piece.lines;
    case styledRole:
      return styled(piece);
    default:
      return {};
  }
}

QHash<int, QByteArray> MarkdownTableRestModel::roleNames() const {
  return {{textRole, "text"}, {linesRole, "lines"}, {styledRole, "styled"}};
}

double MarkdownTableRestModel::estimatedHeight(int row, double /*width*/) const {
  if (row < 0 || static_cast<std::size_t>(row) >= pieces_.size()) return 0;
  return pieces_[static_cast<std::size_t>(row)].lines * lineHeight_;
}

}  // namespace varn::ui
