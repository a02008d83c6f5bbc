#pragma once
// The rest of a long table's source, as the table shows it below its cells,
// in pieces of whole lines for a column that makes them only near the
// viewport (LazyColumn): a piece is `kPieceLines` lines, each drawn one line
// high (no line wraps; a wide one scrolls sideways), so a piece's height is
// its line count times `lineHeight` before it is ever made. A word longer
// than a cell draws (MarkdownTableModel::kCellWordLimit) is cut as a cell
// cuts it, "…" in the rest's place, until the view asks for the rest drawn
// whole (`whole`); a pile of stacked marks is drawn as four and one mark
// for the rest, on the mark tint, and counts so towards its word. A copy
// of a drawn range takes the text that range stands for (`sourceOf`): a
// fold its marks, a cut's "…" the rest of its word. Each piece
// reads in the table's direction (`rightToLeft`), whatever letter its
// first line starts with: a mark of that direction stands before it. Main
// thread.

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
  // A piece's text (its lines joined by line feeds), its line count, and
  // its text as its TextEdit draws it (a StyledText: one paragraph of
  // lines broken by line separators, each line `lineHeight` high, the
  // folds of piles on the mark tint).
  enum Role { textRole = Qt::UserRole + 1, linesRole, styledRole };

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

  // What the positions [start, end) of piece `row`'s TextEdit (its
  // direction mark first) stand for in the source: the text as drawn but
  // a fold's marks and a cut word's rest where the range reaches into
  // them (the whole of them), a line feed for each line break. Either end
  // may come first.
  Q_INVOKABLE QString sourceOf(int row, int start, int end) const;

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

  // A run of the drawn text that stands for other text of the source: the
  // drawn [drawnBegin, drawnEnd) for the source's [sourceBegin, sourceEnd)
  // (UTF-16 units): a pile's fold (`fold`, drawn on the mark tint) for the
  // marks it folds, a cut's "…" for the rest of its word.
  struct Stand {
    qsizetype drawnBegin = 0;
    qsizetype drawnEnd = 0;
    qsizetype sourceBegin = 0;
    qsizetype sourceEnd = 0;
    bool fold = false;
  };

  void rebuild();
  void foldPiles();
  bool cutLongWords();
  // The source's offset for the drawn offset `at`: a stand's start when it
  // falls into it from the left (`fromRight` false), else its end.
  qsizetype sourceOffset(qsizetype at, bool fromRight) const;
  QVariant styled(const Piece& piece) const;

  QString source_;
  QString text_;  // as drawn
  std::vector<Stand> stands_;  // in order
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
