#include "ui/conversation/prose/markdown_table_rest_model.h"

#include <optional>
#include <utility>

#include "ui/conversation/prose/markdown_table_model.h"
#include "ui/conversation/shown_text_rules.h"

namespace varn::ui {

namespace {

// `text` with each word (a run between white space) longer than `limit`
// UTF-16 units cut at the last character boundary within it, "…" in the
// rest's place; no value when no word is that long.
std::optional<QString> cutLongWords(const QString& text, int limit) {
  qsizetype run = 0;
  bool any = false;
  for (const QChar c : text) {
    run = c.isSpace() ? 0 : run + 1;
    if (run > limit) {
      any = true;
      break;
    }
  }
  if (!any) return std::nullopt;
  QString out;
  out.reserve(text.size());
  MarkdownTableModel::LongWordCut words{limit};
  words.walk(text, [&](QStringView character) { out += character; }, [&] { out += QChar(0x2026); });
  return out;
}

}  // namespace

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
  std::optional<QString> cut = whole_ ? std::nullopt : cutLongWords(source_, MarkdownTableModel::kCellWordLimit);
  cut_ = cut.has_value();
  text_ = cut ? *std::move(cut) : source_;
  // Drawn as plain text: its piles of stacked marks folded in the text.
  if (const QByteArray utf8 = text_.toUtf8();
      conversation::ShownTextRules::pilesMarks(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())))) {
    text_ = QString::fromStdString(conversation::ShownTextRules::stackedMarksFolded(
        std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))));
  }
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
    default:
      return {};
  }
}

QHash<int, QByteArray> MarkdownTableRestModel::roleNames() const {
  return {{textRole, "text"}, {linesRole, "lines"}};
}

double MarkdownTableRestModel::estimatedHeight(int row, double /*width*/) const {
  if (row < 0 || static_cast<std::size_t>(row) >= pieces_.size()) return 0;
  return pieces_[static_cast<std::size_t>(row)].lines * lineHeight_;
}

}  // namespace varn::ui
