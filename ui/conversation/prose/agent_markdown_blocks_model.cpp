/*
 * Turns a Markdown text into list rows that a view draws one by one, and styles each row's label
 * only when it is first asked for. Each property setter ends in one rebuild, which picks sections
 * (given ones or the model's own parse), takes the rows made with them or makes its own, and
 * empties the label cache. Rows point into the blocks of the sections they came from, so the
 * sections drawn are held for as long as the rows stand. The height estimates work from text and
 * font measurements alone and style no label.
 */
#include "ui/conversation/prose/agent_markdown_blocks_model.h"

#include <span>
#include <string_view>

#include "markdown/agent_markdown_sections.h"
#include "markdown/message_text.h"
#include "markdown/paint_runs.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/prose/agent_markdown_block_rows.h"
#include "ui/conversation/prose/prose_fonts.h"
#include "ui/conversation/prose/prose_painting.h"
#include "ui/conversation/styled_text.h"
#include "ui/theme/markdown_theme.h"
#include "ui/theme/theme_object.h"

namespace varn::ui {

AgentMarkdownBlocksModel::AgentMarkdownBlocksModel(QObject* parent) : QAbstractListModel(parent) {}
AgentMarkdownBlocksModel::~AgentMarkdownBlocksModel() = default;

QObject* AgentMarkdownBlocksModel::environment() const { return environment_; }

// An object of another type casts to null and so counts as no environment, which leaves the model
// without rows after the rebuild.
void AgentMarkdownBlocksModel::setEnvironment(QObject* environment) {
  auto* value = qobject_cast<ConversationEnvironment*>(environment);
  if (value == environment_) return;
  if (environment_) disconnect(&environment_->theme(), nullptr, this, nullptr);
  environment_ = value;
  if (environment_) {
    // The theme's colours and text scale and the prose ink go into the rows or their painted
    // labels, so a change of any of them has to drop both.
    connect(&environment_->theme(), &ThemeObject::appearanceChanged, this, &AgentMarkdownBlocksModel::rebuild);
    connect(&environment_->theme(), &ThemeObject::textScaleChanged, this, &AgentMarkdownBlocksModel::rebuild);
    connect(environment_, &ConversationEnvironment::agentProseInkChanged, this, &AgentMarkdownBlocksModel::rebuild);
  }
  Q_EMIT environmentChanged();
  rebuild();
}

QString AgentMarkdownBlocksModel::source() const { return qs(source_); }

void AgentMarkdownBlocksModel::setSource(const QString& source) {
  const std::string value = source.toStdString();
  if (value == source_) return;  // an unchanged text is not cut again
  source_ = value;
  Q_EMIT sourceChanged();
  rebuild();
}

// This, marksAll and footnote change only the look: the rebuild makes other rows, but the sections
// at hand still serve, so nothing is parsed again.
void AgentMarkdownBlocksModel::setProcessText(bool processText) {
  if (processText == processText_) return;
  processText_ = processText;
  Q_EMIT processTextChanged();
  rebuild();
}

void AgentMarkdownBlocksModel::setMarksAll(bool marksAll) {
  if (marksAll == marksAll_) return;
  marksAll_ = marksAll;
  Q_EMIT marksAllChanged();
  rebuild();
}

void AgentMarkdownBlocksModel::setFootnote(bool footnote) {
  if (footnote == footnote_) return;
  footnote_ = footnote;
  Q_EMIT footnoteChanged();
  rebuild();
}

// Unlike the other switches this one changes how the text is cut into sections, so sections of the
// other form no longer serve and the rebuild may parse anew.
void AgentMarkdownBlocksModel::setUserBubble(bool userBubble) {
  if (userBubble == userBubble_) return;
  userBubble_ = userBubble;
  Q_EMIT userBubbleChanged();
  rebuild();
}

QVariant AgentMarkdownBlocksModel::prepared() const {
  return prepared_ ? QVariant::fromValue(prepared_) : QVariant();
}

// With a source set, new sections wait for the next rebuild; the rows on show stay valid meanwhile
// because drawn_ still holds the sections they point into. Given before the source, they spare the
// parse when the source arrives and matches.
void AgentMarkdownBlocksModel::setPrepared(const QVariant& prepared) {
  PreparedSectionsPointer value = prepared.value<PreparedSectionsPointer>();
  if (value == prepared_) return;
  prepared_ = std::move(value);
  Q_EMIT preparedChanged();
  // Rows made already stand when the sections are those of the text they
  // were made of; given no text, the sections bring theirs.
  if (source_.empty() && prepared_ != drawn_) rebuild();
}

// Until now the setters stored and signalled but their rebuilds returned at once, so the initial
// properties together cost one parse and one reset, here.
void AgentMarkdownBlocksModel::componentComplete() {
  building_ = false;
  rebuild();
}

// Everything the rows depend on changes between the begin and the end of the reset, so a view
// never reads rows of one text with labels of another.
void AgentMarkdownBlocksModel::rebuild() {
  if (building_) return;  // its properties are still arriving
  beginResetModel();
  made_.clear();
  // Set before drawn_ is replaced: rows_ may still point into the old sections, which can be freed
  // below. It also leaves a valid, empty list when there is no environment.
  rows_ = &made_;
  // Labels are cached by row number alone, so none may outlive the rows it was made for.
  labels_.clear();
  sections_ = 0;
  if (environment_) {
    const ThemeObject& theme = environment_->theme();
    BlockRowsLook look = rowsLook(*environment_, processText_, footnote_);
    look.marksAll = marksAll_;
    if (userBubble_) {
      look.userBubble = true;
      look.baseInk = theme.color(QStringLiteral("bubbleUserForeground"));
    }
    // The bubble's text is one section: only agent prose opens a section
    // after each heading. Either way the text is parsed once.
    // The sections given are taken when they are of this text in this form;
    // else the model's own parse of it, made once for all its rebuilds.
    // Given no text, the given sections' own text is drawn.
    const auto serves = [&](const PreparedSectionsPointer& given) {
      return given && given->userBubble == userBubble_ && (source_.empty() || given->source == source_);
    };
    if (!serves(prepared_) && !serves(parsed_)) {
      if (!source_.empty()) ++parses_;  // an empty text costs nothing
      parsed_ = prepareSections(source_, userBubble_);
    }
    // Given sections win over the model's own parse even when both would serve.
    drawn_ = serves(prepared_) ? prepared_ : parsed_;
    // Once given sections are drawn the own parse is let go, so the text is not kept twice; should
    // they stop serving, a later rebuild parses again.
    if (drawn_ != parsed_) parsed_.reset();
    sections_ = static_cast<int>(drawn_->sections().size());
    // Rows made with the sections for this look are taken as they are.
    if (drawn_->rows && drawn_->rows->look == look) {
      // The rows are read in place, not copied; drawn_ keeps them alive and made_ stays empty.
      rows_ = &drawn_->rows->rows;
    } else {
      makeRows(*drawn_, look, made_);
    }
    // One invalid entry per row, which label() fills on first use.
    labels_.resize(rows_->size());
  }
  endResetModel();
  Q_EMIT rowsChanged();
}

// Gives an invalid variant for a row out of range or one that paints no label. What it makes is
// kept until the next rebuild, so asking again, as the direction lookups do, costs nothing more.
QVariant AgentMarkdownBlocksModel::label(std::size_t index) const {
  if (index >= rows_->size() || index >= labels_.size()) return {};
  const Row& row = (*rows_)[index];
  // A reference into the cache: the assignments below fill it for the next call.
  QVariant& label = labels_[index];
  if (label.isValid() || !row.paint || !environment_) return label;
  const Label& paint = *row.paint;
  const ThemeObject& theme = environment_->theme();
  // These two bounds mark a block drawn whole. Its paint is shared with other such rows and
  // carries no block, so the runs must come from row.block and not through paint.
  if (row.from == 0 && row.to == std::string::npos) {
    // A block drawn whole: painted when the painter paints it, else ordinary.
    const std::optional<std::vector<markdown::PaintRun>> painted =
        paint.painting.userBubble ? std::nullopt : markdown::AgentClosedMarkdown::paintedRuns(row.block->htmlText());
    std::optional<StyledText> text = painted ? prose::paintedText(*painted, paint.painting, theme) : std::nullopt;
    label = QVariant::fromValue(text ? std::move(*text) : prose::ordinaryBlock(row.block->runs(), paint.painting, theme));
  } else {
    // Bounds are byte offsets into the drawn text. With runs starting at 0, 10 and 25, a piece
    // from 12 to 30 gets bytes 2 to 15 of the second run and the first 5 of the third.
    const std::vector<markdown::PaintRun> runs = paint.stretch(row.from, row.to);
    // The stretch holds the painter's runs only if there are any; otherwise it holds the block's
    // own, which go to the ordinary styling.
    std::optional<StyledText> text =
        paint.paintedRuns() ? prose::paintedText(runs, paint.painting, theme) : std::nullopt;
    if (!text) text = prose::ordinaryBlock(runs, paint.painting, theme);
    label = QVariant::fromValue(std::move(*text));
  }
  return label;
}

// The row itself is tried first, so a label answers for itself. The first label met going up
// decides, whatever its direction.
bool AgentMarkdownBlocksModel::rightToLeft(std::size_t index) const {
  // A nested block follows the nearest label above it in its list or quote,
  // looked for a few rows up.
  constexpr std::size_t kLookedUp = 64;
  for (std::size_t at = index, looked = 0; at < rows_->size() && looked < kLookedUp; --at, ++looked) {
    const Row& row = (*rows_)[at];
    if (row.drawsLabel()) {
      const QVariant styled = label(at);
      return styled.canConvert<StyledText>() && editContentDirection(styled.value<StyledText>()) == Qt::RightToLeft;
    }
    // A row without a label that is neither indented nor quoted has no list or quote to follow, so
    // the search ends; an unnested code block thus gets false at once.
    if (row.indent <= 0 && row.quoteDepth == 0) return false;
    if (at == 0) break;
  }
  return false;
}

// Gives the direction of the nearest label before the row and, failing that, after it, each within
// 64 rows. Only the nearest label on each side is asked, since asking may have to style it; if the
// one before has no direction, the one after is tried and not a label farther up.
std::pair<markdown::TextDirection, markdown::TextDirection> AgentMarkdownBlocksModel::around(std::size_t row) const {
  constexpr std::size_t kLooked = 64;
  const auto direction = [this](std::size_t at) {
    const QVariant styled = label(at);
    if (!styled.canConvert<StyledText>()) return markdown::TextDirection::none;
    switch (editContentDirection(styled.value<StyledText>())) {
      case Qt::LeftToRight: return markdown::TextDirection::leftToRight;
      case Qt::RightToLeft: return markdown::TextDirection::rightToLeft;
      default: return markdown::TextDirection::none;
    }
  };
  std::pair<markdown::TextDirection, markdown::TextDirection> found{markdown::TextDirection::none,
                                                                   markdown::TextDirection::none};
  const std::size_t count = rows_->size();
  // The bound on row keeps the unsigned subtraction below from wrapping; for row 0 the loop does
  // not run.
  for (std::size_t looked = 1; looked <= kLooked && looked <= row; ++looked) {
    if (!(*rows_)[row - looked].drawsLabel()) continue;
    found.first = direction(row - looked);
    break;
  }
  // (The one after decides only where none stands before.)
  for (std::size_t at = row + 1; found.first == markdown::TextDirection::none && at < count && at <= row + kLooked;
       ++at) {
    if (!(*rows_)[at].drawsLabel()) continue;
    found.second = direction(at);
    break;
  }
  return found;
}

const char* AgentMarkdownBlocksModel::kindName(Kind kind) {
  switch (kind) {
    case Kind::paragraph:
      return "paragraph";
    case Kind::heading:
      return "heading";
    case Kind::code:
      return "code";
    case Kind::table:
      return "table";
    case Kind::rule:
      return "rule";
    case Kind::omitted:
      return "omitted";
  }
  return "";
}

std::string AgentMarkdownBlocksModel::Row::code() const {
  if (kind != Kind::code) return {};
  return userBubble ? userBubbleCodeText(block->codeText()) : std::string(block->codeText());
}

std::optional<std::string> AgentMarkdownBlocksModel::Row::language() const {
  return kind == Kind::code ? block->languageText() : std::nullopt;
}

std::string AgentMarkdownBlocksModel::Row::table() const {
  return kind == Kind::table ? std::string(block->tableText()) : "";
}

// A view into the sections' pool, valid only while those sections are held; table() gives a copy
// instead.
std::string_view AgentMarkdownBlocksModel::Row::tableSource() const {
  return kind == Kind::table ? block->tableText() : std::string_view();
}

std::shared_ptr<const ReadTable> AgentMarkdownBlocksModel::Row::readTable() const {
  return kind == Kind::table ? block->readTable : nullptr;
}

// A piece is cut from the text its label keeps, by the same byte offsets its styling uses, so
// plain and drawn text agree.
std::string AgentMarkdownBlocksModel::Row::plain() const {
  if (kind == Kind::code) return code();
  if (!drawsLabel()) return {};
  if (paint && !(from == 0 && to == std::string::npos)) return paint->drawn.substr(from, to - from);
  return block->plain();
}

// Splits the text into stretches of one font each, with offsets counted from the start of this
// row's text, and lets the text estimate wrap them to the inner width.
double AgentMarkdownBlocksModel::estimatedLabelHeight(const Row& row, double inner) const {
  const bool whole = row.from == 0 && row.to == std::string::npos;
  // A block drawn whole is measured where its text lies, a piece where it
  // lies in the text its pieces cut.
  const std::string_view text = whole ? row.block->plainText()
                                      : std::string_view(row.paint->drawn).substr(row.from, row.to - row.from);
  // Each run counted in its own font: bold is wider than the body.
  RunFonts& fonts = runFonts(row.pointSize);
  // A buffer kept between calls to spare an allocation per row; it must be cleared before use.
  std::vector<FontStretch>& stretches = stretches_;
  stretches.clear();
  const auto add = [&](std::size_t at, bool strong, bool emphasis, markdown::PaintRun::Kind kind) {
    // The style is a sum of bits, so strong code is 1 + 4 = 5.
    const FontAdvances* font = fonts.of((strong ? 1 : 0) | (emphasis ? 2 : 0) | (prose::isCodeRun(kind) ? 4 : 0));
    // Neighbouring runs in the same font become one stretch, which lets prose with, say, a plain
    // link in it still take the single-font path below. Comparing pointers is enough, as each
    // style's font is looked up once and kept.
    if (!stretches.empty() && stretches.back().font == font) return;
    stretches.push_back({at, font});
  };
  if (whole) {
    std::size_t at = 0;
    for (const Block::Run& run : row.block->keptRuns()) {
      add(at, run.strong, run.emphasis, run.kind);
      at += run.text.size;
    }
  } else {
    const std::vector<std::size_t>& starts = row.paint->runStarts();
    const auto& painted = row.paint->paintedRuns();
    const std::span<const Block::Run> kept = row.block->keptRuns();
    // Finds the run the piece begins in: the first start beyond row.from, then one back. With
    // starts 0, 10 and 25 and a piece from 12, that is the second run.
    std::size_t i = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), row.from) - starts.begin());
    i = i > 0 ? i - 1 : 0;
    for (; i < starts.size() && starts[i] < row.from + text.size(); ++i) {
      // A run begun before the piece counts from 0; in the example above the third run then stands
      // at 25 - 12 = 13.
      const std::size_t at = starts[i] > row.from ? starts[i] - row.from : 0;
      // The starts were counted over the painter's runs when there are any, else over the block's
      // own, so the index must read from that same list.
      if (painted) {
        add(at, (*painted)[i].strong, (*painted)[i].emphasis, (*painted)[i].kind);
      } else {
        add(at, kept[i].strong, kept[i].emphasis, kept[i].kind);
      }
    }
  }
  // Plain prose keeps the sentence's mean, which fits it (the body font's,
  // measured once per size).
  const FontAdvances& body = *fonts.of(0);
  if (stretches.size() == 1 && stretches.front().font == &body) {
    return row.spacing + estimatedTextHeight(text, body, inner, row.lineSpacing);
  }
  return row.spacing + estimatedTextHeight(text, stretches, body, inner, row.lineSpacing);
}

double AgentMarkdownBlocksModel::estimatedHeight(int index, double width) const {
  if (index < 0 || static_cast<std::size_t>(index) >= rows_->size()) return 0;
  const Row& row = (*rows_)[static_cast<std::size_t>(index)];
  // Kept at 1 or more, so that an indent wider than the view never gives the text estimate a zero
  // or negative width.
  const double inner = std::max(1.0, width - row.indent);
  switch (row.kind) {
    case Kind::paragraph:
    case Kind::heading:
      return estimatedLabelHeight(row, inner);
    case Kind::code: {
      // A code card's header and insets, and its lines (the bubble's
      // without a final line break).
      std::string_view code = row.block->codeText();
      if (row.userBubble && !code.empty() && code.back() == '\n') code.remove_suffix(1);
      // In the bubble, two lines with a final break count as 2, giving 56 + 40 = 96 plus spacing;
      // elsewhere the break adds a third line and gives 116.
      return row.spacing + 56 + 20.0 * static_cast<double>(textLineCount(code));
    }
    case Kind::table:  // its rows
      // One line is taken off for the table's delimiter line, which draws no row: four lines with
      // no final break give 12 + 3 * 36 = 120 plus spacing. The count is at least 1, so the
      // subtraction cannot wrap.
      return row.spacing + 12 + 36.0 * static_cast<double>(textLineCount(row.block->tableText()) - 1);
    case Kind::rule:
      return row.spacing + 1;
    // An omitted block takes no height, not even its spacing.
    case Kind::omitted:
      break;
  }
  return 0;
}

// A flat list: only the invalid root index has rows.
int AgentMarkdownBlocksModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_->size());
}

QVariant AgentMarkdownBlocksModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(rows_->size())) return {};
  const Row& row = (*rows_)[static_cast<std::size_t>(index.row())];
  switch (role) {
    case kindRole: {
      // Indexed by the enum's value below, so the order here must follow that of Kind, and a new
      // kind needs its entry. Built once, so that asking for a kind makes no new string.
      static const std::array<QString, 6> names{
          QString::fromLatin1(kindName(Kind::paragraph)), QString::fromLatin1(kindName(Kind::heading)),
          QString::fromLatin1(kindName(Kind::code)),      QString::fromLatin1(kindName(Kind::table)),
          QString::fromLatin1(kindName(Kind::rule)),      QString::fromLatin1(kindName(Kind::omitted))};
      return names[static_cast<std::size_t>(row.kind)];
    }
    // The costly role: the first request for a row styles its text.
    case labelRole:
      return label(static_cast<std::size_t>(index.row()));
    case codeRole:
      return qs(row.code());
    case languageRole:
      if (const auto language = row.language()) return qs(*language);
      return {};
    case tableRole:
      return qs(row.table());
    case indentRole:
      return row.indent;
    case bulletRole:
      return qs(row.bullet);
    case bulletSizeRole:
      return row.bulletSize;
    case bulletWidthRole:
      return row.bulletWidth;
    case quoteDepthRole:
      return row.quoteDepth;
    case insideMarkdownQuoteRole:
      return row.insideMarkdownQuote;
    case spacingRole:
      return row.spacing;
    case sectionRole:
      return row.section;
    case levelRole:
      return row.level;
    case plainRole:
      return qs(row.plain());
    case selectionPointSizeRole:
      return row.selectionPointSize ? QVariant(*row.selectionPointSize) : QVariant();
    case selectionSemiboldRole:
      return row.selectionSemibold;
    case drawsLabelRole:
      return row.drawsLabel();
    case drawsCodeRole:
      return row.kind == Kind::code;
    case drawsTableRole:
      return row.kind == Kind::table;
    case drawsRuleRole:
      return row.kind == Kind::rule;
    case omittedRole:
      return row.kind == Kind::omitted;
    case bulletNumberedRole:
      return row.bulletNumbered;
    default:
      return {};
  }
}

// The names by which delegates read the roles; a new role needs an entry here as well as a case in
// data().
QHash<int, QByteArray> AgentMarkdownBlocksModel::roleNames() const {
  return {{kindRole, "kind"},       {labelRole, "label"},       {codeRole, "code"},
          {languageRole, "language"}, {tableRole, "table"},       {indentRole, "indent"},
          {bulletRole, "bullet"},   {bulletSizeRole, "bulletSize"}, {bulletWidthRole, "bulletWidth"},
          {quoteDepthRole, "quoteDepth"}, {insideMarkdownQuoteRole, "insideMarkdownQuote"}, {spacingRole, "spacing"}, {sectionRole, "section"},
          {levelRole, "level"},     {plainRole, "plain"}, {selectionPointSizeRole, "selectionPointSize"},
          {selectionSemiboldRole, "selectionSemibold"}, {drawsLabelRole, "drawsLabel"}, {drawsCodeRole, "drawsCode"},
          {drawsTableRole, "drawsTable"}, {drawsRuleRole, "drawsRule"}, {omittedRole, "omitted"},
          {bulletNumberedRole, "bulletNumbered"}};
}

}  // namespace varn::ui
