#pragma once
// A pipe table of settled prose as the table views draw it: parsed with the
// GitHub-flavoured separator syntax, each cell's Markdown read as cmark-gfm
// reads a cell (inline content only) and drawn as a prose label (header
// cells semibold), with the paddings, alignment and row rule of its place.
// A table the parser refuses is drawn as cmark-gfm reads it (`fallback`: its
// rows as wide as its header), each cell aligned to its start at its
// column's ideal width, padded by 13.5 above and 12.5 below and at the
// sides as the sized table's cells are, under a rule as wide as the cell.
// Text that is no table even to cmark-gfm is drawn as its source. A table
// that reads right to left (`rightToLeft`, markdown/table_direction.h) has
// its cells' sides mirrored: their start, paddings and rules' insets.
// Main thread only.
//
// A table draws at most `kCellLimit` cells: a longer one its first rows, as
// many as the limit holds whole, and the rows after them as their source
// (`rest`); one whose header alone is over the limit, or one the parser
// refuses that is over it, is drawn as its source. A cell draws no word
// longer than `kCellWordLimit` UTF-16 units: a longer one is cut at the
// character boundary before the limit, the rest of the word left out and
// the cut marked by "…", a link ("varn-table-cell:whole") whose tap draws
// that cell whole (`showWholeCell`).

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "markdown/markdown_blocks.h"
#include "markdown/markdown_table.h"
#include "markdown/table_direction.h"
#include "ui/conversation/styled_text.h"
#include "ui/theme/markdown_theme.h"

namespace varn::ui {

class ConversationEnvironment;

// A table's source read as its view draws it: parsed, or where the parser
// refuses it as cmark-gfm reads it, its rows bounded to the cell limit and
// where the rows past it begin in the source. Read once, on any thread: a
// settle's worker reads each table of the text it settles, and the table's
// view takes what was read instead of reading the source again.
struct ReadTable {
  std::optional<markdown::MarkdownTable> table;
  std::vector<std::vector<markdown::MarkdownBlock>> fallback;  // as cmark-gfm reads the table, when it does not parse
  std::size_t restAt = std::string_view::npos;  // the first row not drawn as cells, in bytes of the source
  // The direction of the letters of the cells drawn (TableDirection::ofCells).
  markdown::TextDirection direction = markdown::TextDirection::none;

  bool drawn() const { return table.has_value() || !fallback.empty(); }
  // The rows not drawn as cells, from the first of them on, as their source.
  QString rest(std::string_view source) const;
  static std::shared_ptr<const ReadTable> of(std::string_view source);

 private:
  void readDirection();
};

class MarkdownTableModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* environment READ environment WRITE setEnvironment NOTIFY environmentChanged)
  Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(bool parsed READ parsed NOTIFY cellsChanged)
  Q_PROPERTY(bool fallback READ fallback NOTIFY cellsChanged)
  Q_PROPERTY(int columns READ columns NOTIFY cellsChanged)
  // The source of the rows not drawn as cells, from the first of them on;
  // empty when every row is drawn.
  Q_PROPERTY(QString rest READ rest NOTIFY cellsChanged)
  // The user bubble's table: smaller cells, no rules, body rows at least
  // 45 points high with their text at the bottom.
  Q_PROPERTY(bool userBubble READ userBubble WRITE setUserBubble NOTIFY cellsChanged)
  // Text a user approves (a plan's): every control in a cell drawn as a
  // mark, as in the rest of its text (ProsePainting::marksAll).
  Q_PROPERTY(bool marksAll READ marksAll WRITE setMarksAll NOTIFY cellsChanged)
  // Whether the table reads right to left (markdown/table_direction.h):
  // its first column at the right, its cells aligned to their start there.
  Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY cellsChanged)

 public:
  static constexpr std::size_t kCellLimit = 120;
  static constexpr int kCellWordLimit = 200;
  static constexpr const char* kWholeCellLink = "varn-table-cell:whole";

  explicit MarkdownTableModel(QObject* parent = nullptr);

  QObject* environment() const;
  void setEnvironment(QObject* environment);
  QString source() const;
  void setSource(const QString& source);
  // The table as read already (a settle's) and its rest (`ReadTable::rest`),
  // its source not read again; the source stays as it was.
  void setRead(std::shared_ptr<const ReadTable> read, QString rest);
  bool parsed() const { return read_->table.has_value(); }
  bool fallback() const { return !read_->table && !read_->fallback.empty(); }
  int columns() const;
  QString rest() const { return rest_; }
  bool userBubble() const { return userBubble_; }
  void setUserBubble(bool userBubble);
  bool marksAll() const { return marksAll_; }
  void setMarksAll(bool marksAll);
  bool rightToLeft() const;
  // The directions of the nearest paragraphs before and after the table in
  // its text, which decide for a table whose cells have no letter of a
  // strong direction.
  void setAround(markdown::TextDirection before, markdown::TextDirection after);

  // A text walked by its characters, each word (a run between white
  // space) past `limit` UTF-16 units cut at the last character boundary
  // within it: `keep` hears the characters drawn, `cut` where a word is
  // cut; a word goes on from one walk to the next (a cell's styled runs).
  struct LongWordCut {
    int limit = kCellWordLimit;
    qsizetype word = 0;  // the units of the word so far
    bool dropping = false;  // in the rest of a cut word
    void walk(QStringView text, const std::function<void(QStringView)>& keep, const std::function<void()>& cut);
  };

  // A cell as its table's grid makes it.
  struct Cell {
    int row = 0;
    int column = 0;
    StyledText label;
    QString plain;
    // Agent prose's cells are measured by their selection's point size
    // (semibold in the header row); the bubble's give theirs none.
    std::optional<double> selectionPointSize;
    bool selectionSemibold = false;
    // A word of it drawn cut (its label ends the cut with the whole cell's
    // link).
    bool cut = false;
    CellAlignment alignment = CellAlignment::leading;
    // As its label draws it: the text's alignment flag.
    Qt::Alignment textAlignment = Qt::AlignLeft;
    // Its paddings, its label's place and its rule, on the sides they
    // stand on (those of a table that reads right to left mirrored).
    struct Box {
      // The share of the room the label leaves in its cell that goes to
      // its left.
      double roomLeft = 0;
      double left = 0;
      double right = 0;
      double top = 0;
      double bottom = 0;
      double minHeight = 0;
      bool bottomAligned = false;
      // Whether its rule stops short of the table's outer edge on that side.
      bool insetRuleLeft = false;
      bool insetRuleRight = false;
      std::optional<QColor> rule;  // the rule over its top
    } box;
  };

  // The cells row by row (the header row first), with the paddings of the
  // scrolling variant when `overflow`.
  std::vector<Cell> cells(bool overflow) const;
  // The cell at `row` (the header row 0) and `column` drawn whole from now
  // on, until the source changes.
  Q_INVOKABLE void showWholeCell(int row, int column);

 Q_SIGNALS:
  void environmentChanged();
  void sourceChanged();
  void cellsChanged();

 private:
  QPointer<ConversationEnvironment> environment_;
  std::string source_;
  std::shared_ptr<const ReadTable> read_;
  QString rest_;
  std::set<std::pair<int, int>> wholeCells_;  // (row, column) drawn whole though a word is long
  bool userBubble_ = false;
  bool marksAll_ = false;
  markdown::TextDirection before_ = markdown::TextDirection::none;
  markdown::TextDirection after_ = markdown::TextDirection::none;
};

}  // namespace varn::ui
