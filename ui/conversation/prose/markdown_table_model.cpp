/*
 * Reads a pipe table's source into a bounded set of rows and turns them into grid cells with
 * label, paddings, alignment and rule. A new source goes through ReadTable::of to setRead, which a
 * caller holding a table read elsewhere can use directly. What was read is shared and const; the
 * model keeps beside it what can change the drawing: environment, bubble and mark settings,
 * neighbouring directions and the cells to draw whole. A change to these is announced by
 * cellsChanged, and cells() builds the whole grid anew from the current state, so no cell is
 * cached here.
 */
#include "ui/conversation/prose/markdown_table_model.h"

#include <QTextBoundaryFinder>

#include <utility>

#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/message_text_selection.h"
#include "ui/conversation/prose/prose_fonts.h"
#include "ui/conversation/prose/prose_painting.h"
#include "ui/theme/markdown_theme.h"
#include "ui/theme/theme_object.h"
#include "ui/theme/theme_tokens.h"

namespace varn::ui {

namespace {

CellAlignment cellAlignment(markdown::MarkdownTable::Alignment alignment) {
  switch (alignment) {
    case markdown::MarkdownTable::Alignment::leading:
      return CellAlignment::leading;
    case markdown::MarkdownTable::Alignment::center:
      return CellAlignment::center;
    case markdown::MarkdownTable::Alignment::trailing:
      return CellAlignment::trailing;
  }
  // Reached by a value outside the enumerators; the switch has no default.
  return CellAlignment::leading;
}

// The text's alignment flag, and the share of the room the label leaves
// that goes to its left, of a cell that stands at `side`.
Qt::Alignment textAlignment(markdown::CellSide side) {
  switch (side) {
    case markdown::CellSide::left:
      return Qt::AlignLeft;
    case markdown::CellSide::middle:
      return Qt::AlignHCenter;
    case markdown::CellSide::right:
      return Qt::AlignRight;
  }
  return Qt::AlignLeft;
}
// A factor, not a length: with 40 units of room over, a middle cell gets 20 at its left and a
// right one all 40.
double roomLeft(markdown::CellSide side) {
  switch (side) {
    case markdown::CellSide::left:
      return 0;
    case markdown::CellSide::middle:
      return 0.5;
    case markdown::CellSide::right:
      return 1;
  }
  return 0;
}

// Each word of `text` (a run of characters between white space, across its
// runs) longer than `limit` UTF-16 units cut at the last character
// boundary within it, the rest of the word left out, and "…" in its place
// as the whole cell's link; whether any word was cut.
bool cutLongWords(StyledText& text, int limit) {
  bool cut = false;
  // One counter for all the runs, so a change of style inside a word does not start it again: 150
  // plain units followed by 60 bold ones are cut 50 units into the bold run.
  MarkdownTableModel::LongWordCut words{limit};
  std::vector<StyledRun> runs;
  runs.reserve(text.runs.size());
  for (StyledRun& run : text.runs) {
    if (run.image) {
      if (!words.dropping) runs.push_back(std::move(run));
      continue;
    }
    QString kept;
    words.walk(
        run.text, [&](QStringView character) { kept += character; },
        [&] {
          cut = true;
          // What was kept of this run goes in first, so that the "…" stands after it.
          if (!kept.isEmpty()) runs.push_back(StyledRun{kept, run.format, std::nullopt, 0, 0});
          kept.clear();
          // The link starts from the format of the run the cut falls in, so the "…" keeps that
          // run's style.
          QTextCharFormat link = run.format;
          link.setAnchor(true);
          link.setAnchorHref(QString::fromLatin1(MarkdownTableModel::kWholeCellLink));
          runs.push_back(StyledRun{QString(QChar(0x2026)), link, std::nullopt, 0, 0});
        });
    // What follows a cut in the same run, from the next white space on, becomes a run of its own
    // after the "…".
    if (!kept.isEmpty()) runs.push_back(StyledRun{kept, run.format, std::nullopt, 0, 0});
  }
  if (cut) text.runs = std::move(runs);
  return cut;
}

}  // namespace

// `word` and `dropping` are members and are not reset here, so a caller starts a new text with a
// new LongWordCut. `cut` is called once for a long word, since `dropping` then holds until white
// space.
void MarkdownTableModel::LongWordCut::walk(QStringView text, const std::function<void(QStringView)>& keep,
                                           const std::function<void()>& cut) {
  QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
  for (qsizetype at = 0; at < text.size();) {
    qsizetype next = characters.toNextBoundary();
    // The finder answers -1 when it has no further boundary; taking the rest of the text then
    // keeps the loop moving forward.
    if (next <= at) next = text.size();
    const QStringView character = text.mid(at, next - at);
    // White space is kept even after a cut, so the words on both sides of it stay apart.
    if (character.front().isSpace()) {
      word = 0;
      dropping = false;
      keep(character);
    } else if (!dropping && word + character.size() > limit) {
      dropping = true;
      cut();
    } else if (!dropping) {
      word += character.size();
      keep(character);
    }
    at = next;
  }
}

// Every cell is an item with its label: a table over the limit keeps the
// rows the limit holds and shows the others as the lines they were written
// on (the parser's rows are the source's non-empty lines after the header
// and separator lines).
std::shared_ptr<const ReadTable> ReadTable::of(std::string_view source) {
  // The result has one of three forms: a parsed table, fallback rows, or neither, which makes
  // drawn() false and leaves the view the bare source.
  auto read = std::make_shared<ReadTable>();
  read->table = markdown::MarkdownTable::parse(source, markdown::MarkdownTable::SeparatorSyntax::gfm);
  if (!read->table) read->fallback = markdown::tableCells(source);
  const std::size_t count =
      read->table ? read->table->headers.size() : read->fallback.empty() ? 0 : read->fallback.front().size();
  // `rowMarkdown` leaves out the header, hence the one added; the fallback's rows include theirs.
  const std::size_t rows = read->table ? read->table->rowMarkdown.size() + 1 : read->fallback.size();
  // The test for no columns also guards the division below. With 5 columns, 24 rows make 120 cells
  // and pass, while 25 rows make 125 and are bounded.
  if (count == 0 || rows * count <= MarkdownTableModel::kCellLimit) {
    read->readDirection();
    return read;
  }
  // Rounded down so that no row is drawn in part: 7 columns keep 17 rows, 119 cells. More than 120
  // columns give 0.
  const std::size_t kept = MarkdownTableModel::kCellLimit / count;  // the header row among them
  if (kept == 0 || !read->table) {
    read->table.reset();
    read->fallback.clear();
    return read;
  }
  // Both lists lose the same rows. This can only shorten `rowMarkdown`, because being over the
  // limit means there are more rows than `kept`.
  read->table->rows.resize(kept - 1);
  read->table->rowMarkdown.resize(kept - 1);
  std::size_t lines = 0;  // non-empty lines before `at`
  std::size_t at = 0;
  while (at < source.size()) {
    const std::size_t end = std::min(source.find('\n', at), source.size());
    // The lines before the rest are the header, the separator and kept - 1 body rows, which is
    // kept + 1. With `kept` 24 the loop stops at the 26th non-empty line, with `at` on its first
    // byte.
    if (end > at && lines++ == kept + 1) break;
    at = end + 1;
  }
  // If the source ends first, `restAt` stays npos and rest() is empty.
  if (at < source.size()) read->restAt = at;
  // Comes after the rows are cut down, so letters in rows left to the rest have no say in the
  // direction.
  read->readDirection();
  return read;
}

// Its cells' runs as its view draws them (a parsed table's each read as
// cmark-gfm reads a cell), as far as the rule looks.
void ReadTable::readDirection() {
  if (table) {
    const std::size_t count = table->headerMarkdown.size();
    // Cells are numbered row by row from the header on, and read when asked for. With 3 columns,
    // cell 7 is row 2, column 1, which is rowMarkdown[1][1].
    direction = markdown::TableDirection::ofCells(
        count * (table->rowMarkdown.size() + 1), [&](std::size_t i) {
          const std::size_t r = i / count;
          const std::string& cell = r == 0 ? table->headerMarkdown[i % count] : table->rowMarkdown[r - 1][i % count];
          return markdown::tableCellBlock(cell).runs;
        });
  } else if (!fallback.empty()) {
    const std::size_t count = fallback.front().size();
    direction = markdown::TableDirection::ofCells(count * fallback.size(), [&](std::size_t i) {
      const std::vector<markdown::MarkdownBlock>& row = fallback[i / count];
      // A row shorter than the header counts as having empty cells at its end.
      return i % count < row.size() ? row[i % count].runs : std::vector<markdown::PaintRun>{};
    });
  }
}

// `source` has to be the same bytes that were given to `of`, since `restAt` is a byte offset into
// them.
QString ReadTable::rest(std::string_view source) const {
  return restAt < source.size() ? qs(source.substr(restAt)) : QString();
}

// Starts with an empty table rather than null: the other methods use `read_` without a check, and
// setRead turns null away to keep it so.
MarkdownTableModel::MarkdownTableModel(QObject* parent) : QObject(parent), read_(std::make_shared<ReadTable>()) {}

QObject* MarkdownTableModel::environment() const { return environment_; }

void MarkdownTableModel::setEnvironment(QObject* environment) {
  // An object of another type casts to null and so counts as no environment, for which cells()
  // returns nothing.
  auto* value = qobject_cast<ConversationEnvironment*>(environment);
  if (value == environment_) return;
  if (environment_) disconnect(&environment_->theme(), nullptr, this, nullptr);
  environment_ = value;
  if (environment_) {
    // Colours and point sizes are copied into the cells as they are built, so a change of theme or
    // text scale needs them built again.
    connect(&environment_->theme(), &ThemeObject::appearanceChanged, this, &MarkdownTableModel::cellsChanged);
    connect(&environment_->theme(), &ThemeObject::textScaleChanged, this, &MarkdownTableModel::cellsChanged);
    connect(environment_, &ConversationEnvironment::rightToLeftChanged, this, [this] {
      // The views' direction decides only a table nothing else decides.
      if (read_->direction == markdown::TextDirection::none && before_ == markdown::TextDirection::none &&
          after_ == markdown::TextDirection::none) {
        Q_EMIT cellsChanged();
      }
    });
  }
  Q_EMIT environmentChanged();
  Q_EMIT cellsChanged();
}

QString MarkdownTableModel::source() const { return qs(source_); }

void MarkdownTableModel::setSource(const QString& source) {
  const std::string value = source.toStdString();
  if (value == source_) return;
  source_ = value;
  Q_EMIT sourceChanged();
  std::shared_ptr<const ReadTable> read = ReadTable::of(source_);
  // Worked out before the call below, which moves `read` away.
  QString rest = read->rest(source_);
  setRead(std::move(read), std::move(rest));
}

void MarkdownTableModel::setRead(std::shared_ptr<const ReadTable> read, QString rest) {
  // Compares the pointer, not the content. Handing in the same table again changes nothing, so
  // cells already opened stay whole.
  if (!read || read == read_) return;
  read_ = std::move(read);
  rest_ = std::move(rest);
  // The entries are positions, which would open unrelated cells in the new table.
  wholeCells_.clear();
  // Sent once the table, the rest and the opened cells are all in place, as it also notifies of
  // `columns`, `rest` and `rightToLeft`.
  Q_EMIT cellsChanged();
}

int MarkdownTableModel::columns() const {
  if (read_->table) return static_cast<int>(read_->table->headers.size());
  return read_->fallback.empty() ? 0 : static_cast<int>(read_->fallback.front().size());
}

void MarkdownTableModel::showWholeCell(int row, int column) {
  // A second tap on the same cell inserts nothing and emits nothing. The position is not checked;
  // one outside the grid is simply never looked up by cells().
  if (!wholeCells_.insert({row, column}).second) return;
  Q_EMIT cellsChanged();
}

void MarkdownTableModel::setUserBubble(bool userBubble) {
  if (userBubble == userBubble_) return;
  userBubble_ = userBubble;
  Q_EMIT cellsChanged();
}

void MarkdownTableModel::setMarksAll(bool marksAll) {
  if (marksAll == marksAll_) return;
  marksAll_ = marksAll;
  Q_EMIT cellsChanged();
}

bool MarkdownTableModel::rightToLeft() const {
  return markdown::TableDirection::rightToLeft(read_->direction, before_, after_,
                                               environment_ && environment_->rightToLeft());
}

void MarkdownTableModel::setAround(markdown::TextDirection before, markdown::TextDirection after) {
  if (before == before_ && after == after_) return;
  // Asked before the fields are overwritten, since rightToLeft() reads them. New neighbours that
  // leave the answer as it was cause no rebuild.
  const bool was = rightToLeft();
  before_ = before;
  after_ = after;
  if (rightToLeft() != was) Q_EMIT cellsChanged();
}

std::vector<MarkdownTableModel::Cell> MarkdownTableModel::cells(bool overflow) const {
  std::vector<Cell> out;
  if (!read_->drawn() || !environment_) return out;
  const std::optional<markdown::MarkdownTable>& table = read_->table;
  const std::vector<std::vector<markdown::MarkdownBlock>>& fallback = read_->fallback;
  const ThemeObject& theme = environment_->theme();
  const int count = columns();
  const double body = prose::proseBodyPointSize(theme.textScale());
  const std::size_t rowCount = table ? table->rowMarkdown.size() + 1 : fallback.size();
  const auto selection = conversation::MessageBlockSelection::selectionPointSize(
      userBubble_ ? std::nullopt : std::optional<double>(14), body);
  const bool mirrored = rightToLeft();
  out.reserve(rowCount * static_cast<std::size_t>(count));
  for (std::size_t r = 0; r < rowCount; ++r) {
    for (int c = 0; c < count; ++c) {
      const auto column = static_cast<std::size_t>(c);
      // A fallback row too short for this column gives an empty block, so the grid keeps rowCount
      // times `count` cells.
      const markdown::MarkdownBlock block =
          table ? markdown::tableCellBlock(r == 0 ? table->headerMarkdown[column] : table->rowMarkdown[r - 1][column])
          : column < fallback[r].size() ? fallback[r][column]
                                         : markdown::MarkdownBlock{};
      prose::ProsePainting painting;
      // The bubble is tested first, so its header row is scaled by 0.88 too: a body of 15 points
      // gives 13.2.
      painting.bodyPointSize = body * (userBubble_ ? 0.88
                                       : r == 0  ? tokens::md_table_header_cell::fontScale
                                                 : tokens::md_table_body_cell::fontScale);
      if (r == 0) painting.headingWeight = FontWeight::semibold;
      painting.baseInk = environment_->agentProseInk();
      painting.userBubble = userBubble_;
      painting.marksAll = marksAll_;
      // Replaces the agent ink set just above.
      if (userBubble_) painting.baseInk = theme.color(QStringLiteral("bubbleUserForeground"));
      // The renderer's own table sets every cell at the leading edge.
      const markdown::MarkdownTable::Alignment written =
          table ? table->alignments[column] : markdown::MarkdownTable::Alignment::leading;
      const CellAlignment alignment = cellAlignment(written);
      TableCellBox place = tableCellBox(static_cast<int>(r), c, count, overflow, alignment);
      if (!table) {
        // Its rules run the table's whole width; the sized table's 4 between
        // columns stays, so that neighbouring cells' words never touch.
        place.insetRuleLeading = false;
        place.insetRuleTrailing = false;
      }
      Cell& cell = out.emplace_back();
      cell.row = static_cast<int>(r);
      cell.column = c;
      cell.label = prose::proseLabel(block.html, block.runs, painting, theme);
      // A cell opened by its link skips the cutting altogether, and `cut` stays false for it.
      cell.cut = !wholeCells_.contains({static_cast<int>(r), c}) && cutLongWords(cell.label, kCellWordLimit);
      // Taken after the cut, so that it matches the label as drawn and not the full source text.
      cell.plain = cell.label.plain();
      // Agent prose's cells are measured by their selection at 14 points,
      // scaled as the body is.
      cell.selectionPointSize = selection;
      cell.selectionSemibold = !userBubble_ && r == 0;
      cell.alignment = alignment;
      // `alignment` stays as written, in terms of leading and trailing; from here on the values
      // are real left and right sides, with the mirroring worked in.
      const markdown::CellSide side = markdown::TableDirection::side(written, mirrored);
      cell.textAlignment = textAlignment(side);
      cell.box.roomLeft = roomLeft(side);
      const double leading = userBubble_ ? 0.0 : place.leading;
      const double trailing = userBubble_ ? 12.0 : place.trailing;
      // In a bubble that reads right to left the 12 of trailing padding lands on the left and the
      // right gets 0.
      cell.box.left = mirrored ? trailing : leading;
      cell.box.right = mirrored ? leading : trailing;
      const double top = r == 0 ? tokens::md_table_header_cell::verticalInset : tokens::md_table_body_cell::topInset;
      const double bottom = r == 0 ? tokens::md_table_header_cell::bottomInset : tokens::md_table_body_cell::bottomInset;
      cell.box.top = userBubble_ ? 0.0 : top;
      cell.box.bottom = userBubble_ ? 0.0 : bottom;
      cell.box.bottomAligned = userBubble_;
      // The bubble's header row gets no minimum and is as high as its content makes it.
      cell.box.minHeight = userBubble_ && r > 0 ? tokens::md_user_bubble::tableRowHeight : 0.0;
      cell.box.insetRuleLeft = mirrored ? place.insetRuleTrailing : place.insetRuleLeading;
      cell.box.insetRuleRight = mirrored ? place.insetRuleLeading : place.insetRuleTrailing;
      // Without a colour `box.rule` stays unset, which is how a cell says it has no rule.
      const auto rule = userBubble_ ? std::nullopt : tableRuleColor(static_cast<int>(r));
      if (rule) cell.box.rule = theme.color(qs(*rule));
    }
  }
  return out;
}

}  // namespace varn::ui
