#pragma once
// The rest of a long table's source, as the table shows it below its cells,
// in pieces of whole lines for a column that makes them only near the
// viewport (LazyColumn): a piece is `kPieceLines` lines, each drawn one line
// high (no line wraps; a wide one scrolls sideways), so a piece's height is
// its line count times `lineHeight` before it is ever made. A word longer
// than a cell draws (MarkdownTableModel::kCellWordLimit) is cut as a cell
// cuts it, "…" in the rest's place, until the view asks for the rest drawn
// whole (`whole`). Each piece reads in the table's direction
// (`rightToLeft`), whatever letter its first line starts with: a mark of
// that direction stands before it. Main thread.

#include <QAbstractListModel>
#include <QString>

#include <cstddef>
#include <vector>

#include "ui/conversation/row_estimates.h"

namespace varn::ui {

class MarkdownTableRestModel : public QAbstractListModel, public RowEstimates {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  // The height one line is drawn at, set by the view from its font.
  Q_PROPERTY(double lineHeight READ lineHeight WRITE setLineHeight NOTIFY lineHeightChanged)
  // The longest line (by UTF-16 units), which the view measures for the
  // width it scrolls over.
  Q_PROPERTY(QString longestLine READ longestLine NOTIFY textChanged)
  Q_PROPERTY(int lineCount READ lineCount NOTIFY textChanged)
  // Whether the long words are drawn whole; whether any is drawn cut.
  Q_PROPERTY(bool whole READ whole WRITE setWhole NOTIFY textChanged)
  Q_PROPERTY(bool cut READ cut NOTIFY textChanged)
  Q_PROPERTY(bool rightToLeft READ rightToLeft WRITE setRightToLeft NOTIFY textChanged)

 public:
  static constexpr int kPieceLines = 24;
  enum Role { textRole = Qt::UserRole + 1, linesRole };

  using QAbstractListModel::QAbstractListModel;

  QString text() const { return source_; }
  void setText(const QString& text);
  bool whole() const { return whole_; }
  void setWhole(bool whole);
  bool cut() const { return cut_; }
  bool rightToLeft() const { return rightToLeft_; }
  void setRightToLeft(bool rightToLeft);
  double lineHeight() const { return lineHeight_; }
  void setLineHeight(double height);
  QString longestLine() const;
  int lineCount() const { return lines_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  double estimatedHeight(int row, double width) const override;

 Q_SIGNALS:
  void textChanged();
  void lineHeightChanged();

 private:
  struct Piece {
    qsizetype at = 0;
    qsizetype length = 0;  // without the last line's line feed
    int lines = 0;
  };

  void rebuild();

  QString source_;
  QString text_;  // as drawn
  bool whole_ = false;
  bool cut_ = false;
  bool rightToLeft_ = false;
  std::vector<Piece> pieces_;
  int lines_ = 0;
  qsizetype longestAt_ = 0;
  qsizetype longestLength_ = 0;
  double lineHeight_ = 0;
};

}  // namespace varn::ui
