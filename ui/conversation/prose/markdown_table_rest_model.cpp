#include "ui/conversation/prose/markdown_table_rest_model.h"

namespace varn::ui {

void MarkdownTableRestModel::setText(const QString& text) {
  if (text == text_) return;
  beginResetModel();
  text_ = text;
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
      return text_.mid(piece.at, piece.length);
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
