/*
 * Turns one file edit into what its card shows. Both factories lead to a constructor that posts
 * the costly work to the background executor with its own copy of the edit and a stop token; the
 * finished rows, widest line and counts come back through the main executor to `apply`. That
 * function stores them and emits one signal. Until then `presentation_` is empty, and the getters
 * that depend on it give false, an empty string or the edit's own counts. Destroying the model
 * asks the work to stop and makes a late result fall away.
 */
#include "ui/conversation/diff/diff_view_model.h"

#include <QPointer>

#include <boost/asio/post.hpp>

#include <stop_token>

#include "support/text.h"
#include "ui/conversation/localized_text.h"
#include "ui/conversation/shown_marks.h"
#include "ui/conversation/shown_text_rules.h"

namespace varn::ui::conversation {

namespace {

using diff::DiffView;
using Row = DiffView::UnifiedDiffRow;

using DrawnRow = DiffListingRowsModel::Row;

// One listing row as the view draws it: the drawn line in three pieces.
std::vector<DrawnRow> drawnRows(const std::vector<Row>& rows) {
  // A row with no highlight keeps its whole drawn line in `before`, so the three pieces joined
  // always give the drawn line again, which `widestOf` relies on.
  std::vector<DrawnRow> out;
  out.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const std::string line = DiffView::drawnLine(row);
    DrawnRow drawn{row.kind, line, {}, {}};
    if (const auto range = DiffView::inlineHighlightOffsets(row, DiffView::pairedRow(rows, i))) {
      // Character offsets into the row's text, shifted past the one-byte marker.
      const std::vector<std::size_t> bounds = support::graphemeBoundaries(row.text);
      // `bounds` turns a character index into a byte offset, which `substr` needs. For the text
      // "éa" and the range 1 to 2 the bounds are 0, 2, 3, so `lower` is 3 and `upper` 4: `before`
      // takes the marker and the two bytes of "é", and `highlight` takes "a".
      const std::size_t lower = 1 + bounds[static_cast<std::size_t>(range->lower)];
      const std::size_t upper = 1 + bounds[static_cast<std::size_t>(range->upper)];
      drawn.before = line.substr(0, lower);
      drawn.highlight = line.substr(lower, upper - lower);
      drawn.after = line.substr(upper);
    }
    out.push_back(std::move(drawn));
  }
  return out;
}

const char* kindName(Row::Kind kind) {
  switch (kind) {
    case Row::Kind::context:
      return "context";
    case Row::Kind::removed:
      return "removed";
    case Row::Kind::added:
      return "added";
  }
  // Reached only by a value outside the enumerators. With no `default` in the switch, a compiler
  // can still warn when a new kind is not handled.
  return "context";
}

QString count(const char* sign, std::int64_t value) { return QString::fromLatin1(sign) + QString::number(value); }

// The drawn line with the most characters (code points).
std::string widestOf(const std::vector<DrawnRow>& rows) {
  std::size_t best = 0;
  const DrawnRow* widest = nullptr;
  for (const DrawnRow& row : rows) {
    std::size_t points = 0;
    for (const std::string* piece : {&row.before, &row.highlight, &row.after}) {
      // In UTF-8 the bytes after the first of a character have the form 10xxxxxx, so leaving them
      // out counts code points: "é" has two bytes and adds one.
      for (const char c : *piece) points += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    // The first row is taken even when it has no characters, and the strict comparison keeps the
    // earliest of equally long rows.
    if (!widest || points > best) {
      best = points;
      widest = &row;
    }
  }
  return widest ? widest->before + widest->highlight + widest->after : std::string();
}

}  // namespace

// --- the listing's rows ---------------------------------------------------------

void DiffListingRowsModel::set(std::vector<Row> rows) {
  // A full reset makes attached views drop their delegates. That suits a listing that is computed
  // as a whole rather than edited row by row.
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int DiffListingRowsModel::rowCount(const QModelIndex& parent) const {
  // A flat list has no children, so a valid parent has to answer zero.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant DiffListingRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case KindRole:
      return QString::fromLatin1(kindName(row.kind));
    case BeforeRole:
      return qs(row.before);
    case HighlightRole:
      return qs(row.highlight);
    case AfterRole:
      return qs(row.after);
    case AddedRole:
      return row.kind == DiffView::UnifiedDiffRow::Kind::added;
    case RemovedRole:
      return row.kind == DiffView::UnifiedDiffRow::Kind::removed;
    default:
      return {};
  }
}

QHash<int, QByteArray> DiffListingRowsModel::roleNames() const {
  return {{KindRole, "kind"},   {BeforeRole, "before"},   {HighlightRole, "highlight"},
          {AfterRole, "after"}, {AddedRole, "added"},     {RemovedRole, "removed"}};
}

// --- the view --------------------------------------------------------------------

struct DiffViewModel::Work {
  // Tokens taken from this source share its stop state, so the background task can still ask its
  // token after the model and this object are gone.
  std::stop_source stop;
};

std::unique_ptr<DiffViewModel> DiffViewModel::forTimelinePart(domain::FileEditPart part, const ViewTasks& tasks) {
  // Has to be read before `part` is moved from in the next statement.
  const bool creation = DiffView::showsCreation(part);
  return std::unique_ptr<DiffViewModel>(new DiffViewModel(std::move(part), creation, false, tasks));
}

std::unique_ptr<DiffViewModel> DiffViewModel::forPart(domain::FileEditPart part, bool initiallyExpanded,
                                                      const ViewTasks& tasks) {
  return std::unique_ptr<DiffViewModel>(new DiffViewModel(std::move(part), false, initiallyExpanded, tasks));
}

// The row model gets this object as its parent, so Qt deletes it; the raw pointer is not to be
// deleted by hand.
DiffViewModel::DiffViewModel(domain::FileEditPart part, bool showsCreation, bool expanded, const ViewTasks& tasks)
    : part_(std::move(part)),
      showsCreation_(showsCreation),
      expanded_(expanded),
      rowModel_(new DiffListingRowsModel(this)),
      work_(std::make_shared<Work>()) {
  // The task captures copies and never `this`, as it may outlive the model. The QPointer is only
  // tested back on the main executor. The lambdas are mutable so that the results can be moved
  // along instead of copied.
  boost::asio::post(tasks.background, [part = part_, showsCreation, stop = work_->stop.get_token(), main = tasks.main,
                                       guard = QPointer<DiffViewModel>(this)]() mutable {
    std::optional<DiffView::Presentation> presentation = DiffView::present(part, showsCreation, stop);
    // With no presentation nothing is posted back, so `ready` stays false and no signal comes.
    if (!presentation) return;
    std::vector<DrawnRow> rows = drawnRows(presentation->rows);
    std::string widest = widestOf(rows);
    boost::asio::post(main, [guard, presentation = std::move(*presentation), rows = std::move(rows),
                             widest = std::move(widest)]() mutable {
      if (guard) guard->apply(std::move(presentation), std::move(rows), std::move(widest));
    });
  });
}

// This only asks for a stop and does not wait; a task already running goes on with its own copy of
// the part.
DiffViewModel::~DiffViewModel() { work_->stop.request_stop(); }

// The row model announces its reset before `widestLine_` is set, so the listing's width is to be
// read on `presentationChanged`, when all three values belong together.
void DiffViewModel::apply(DiffView::Presentation presentation, std::vector<DrawnRow> rows, std::string widestLine) {
  presentation_ = std::move(presentation);
  rowModel_->set(std::move(rows));
  widestLine_ = qs(widestLine);
  Q_EMIT presentationChanged();
}

void DiffViewModel::setExpanded(bool expanded) {
  // An unchanged value emits nothing, which keeps a two-way binding from going round.
  if (expanded == expanded_) return;
  expanded_ = expanded;
  Q_EMIT expandedChanged();
}

QString DiffViewModel::path() const { return qs(part_.path); }
QString DiffViewModel::basename() const { return qs(ShownTextRules::markedName(DiffView::basename(part_.path))); }
QList<int> DiffViewModel::basenameMarks() const {
  return shownMarks(ShownTextRules::shownName(DiffView::basename(part_.path)));
}

QString DiffViewModel::content() const {
  if (!presentation_) return {};
  switch (presentation_->content) {
    case DiffView::Content::tooLarge:
      return QStringLiteral("tooLarge");
    case DiffView::Content::creation:
      return QStringLiteral("creation");
    case DiffView::Content::listing:
      return QStringLiteral("listing");
    case DiffView::Content::expandNote:
      return QStringLiteral("expandNote");
  }
  return {};
}

// Taken from the edit itself, so it is there before the presentation and fits a constant property.
QString DiffViewModel::createdText() const { return part_.after ? qs(part_.after->view()) : QString(); }
bool DiffViewModel::showsStats() const { return presentation_ && presentation_->showsStats(); }
// The created style shows both counts even at zero, as "+0" or "-0"; the standard card hides a
// count of zero.
bool DiffViewModel::showsAdditions() const {
  return presentation_ && (showsCreation_ || presentation_->additions > 0);
}
bool DiffViewModel::showsDeletions() const {
  return presentation_ && (showsCreation_ || presentation_->deletions > 0);
}
QString DiffViewModel::additionsText() const { return presentation_ ? count("+", presentation_->additions) : QString(); }
QString DiffViewModel::deletionsText() const { return presentation_ ? count("-", presentation_->deletions) : QString(); }

// The label is usable at once: until the presentation arrives it speaks the counts that came with
// the edit, with zero for a missing one.
QString DiffViewModel::accessibilityLabel() const {
  const std::int64_t additions = presentation_ ? presentation_->additions : part_.additions.value_or(0);
  const std::int64_t deletions = presentation_ ? presentation_->deletions : part_.deletions.value_or(0);
  const QString card = qs(LocalizedText{"diff.a11y.card", {part_.path, additions, deletions}}.resolved());
  if (!showsCreation_) return card;
  return keyText("tool.prefix.created") + QLatin1Char(' ') + card;
}

QString DiffViewModel::accessibilityHint() const {
  return keyText(expanded_ ? "file_edits.collapse" : "file_edits.expand");
}

QString DiffViewModel::prefixText() const { return keyText("tool.prefix.created"); }

QString DiffViewModel::createdTitle() const { return prefixText() + QLatin1Char(' ') + basename(); }

QList<int> DiffViewModel::createdTitleMarks() const {
  // Must match how `createdTitle` joins its parts: the prefix and one space. With a prefix of 7
  // UTF-16 units `before` is 8, so a mark at 3 in the name lands at 11 in the title.
  const auto before = static_cast<int>(prefixText().size()) + 1;
  QList<int> marks = basenameMarks();
  for (int& at : marks) at += before;
  return marks;
}

// Only the two contents that stand in for a listing have a note; the others give an empty string.
QString DiffViewModel::noteText() const {
  if (!presentation_) return {};
  if (presentation_->content == DiffView::Content::tooLarge) return keyText("diff.too_large");
  if (presentation_->content == DiffView::Content::expandNote) return keyText("diff.expand");
  return {};
}

}  // namespace varn::ui::conversation
