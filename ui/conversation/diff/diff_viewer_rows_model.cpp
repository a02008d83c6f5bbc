/*
 * Flattens the sheet's files, patches and hunks into one list of rows, stored as runs so that a
 * long stretch of lines costs one entry. `rebuild` lays out the wanted runs and `replaceRows`
 * moves the list to them with as few removed and inserted rows as it can. The rows hold only
 * positions: `data` finds a row's place by binary search and reads its text from the sheet's
 * contents at that moment, so the runs must be rebuilt whenever those contents change shape. Rows
 * that scroll sideways together share a group, whose width and offset outlive a rebuild as long as
 * its key still has rows.
 */
#include "ui/conversation/diff/diff_viewer_sheet_model.h"

#include <QVariantMap>

#include <algorithm>
#include <map>
#include <utility>

#include "support/text.h"
#include "ui/conversation/diff/diff_hunk_rules.h"
#include "ui/conversation/diff/diff_row_runs_rules.h"
#include "ui/conversation/localized_text.h"
#include "ui/conversation/shown_marks.h"
#include "ui/conversation/shown_text_rules.h"

namespace varn::ui::conversation {

namespace {

using RowPresentation = diff::UnifiedDiffPresentation;
using RowLineKind = RowPresentation::Row::Kind;

}  // namespace

// --- the sheet's rows --------------------------------------------------------------

DiffViewerRowsModel::DiffViewerRowsModel(DiffViewerSheetModel& sheet) : QAbstractListModel(&sheet), sheet_(sheet) {}

int DiffViewerRowsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : count_;
}

QHash<int, QByteArray> DiffViewerRowsModel::roleNames() const {
  return {{KindRole, "kind"},
          {RowIDRole, "rowID"},
          {GapRole, "gap"},
          {CardEndRole, "cardEnd"},
          {PathRole, "path"},
          {FileNameRole, "fileName"},
          {FileNameMarksRole, "fileNameMarks"},
          {RenameNameMarksRole, "renameNameMarks"},
          {RenameNameRole, "renameName"},
          {AdditionsRole, "additions"},
          {DeletionsRole, "deletions"},
          {BinaryRole, "binary"},
          {ViewableRole, "viewable"},
          {ExpandedRole, "expanded"},
          {RotatedRole, "rotated"},
          {AccessibilityLabelRole, "accessibilityLabel"},
          {TextRole, "text"},
          {MarkedTextRole, "markedText"},
          {LabelRole, "label"},
          {LineKindRole, "lineKind"},
          {NumberRole, "number"},
          {HasNumberRole, "hasNumber"},
          {GutterRole, "gutter"},
          {PaddedRole, "padded"},
          {TitleRole, "title"},
          {ContextRole, "context"},
          {HasContextRole, "hasContext"},
          {HunkExpandedRole, "hunkExpanded"},
          {GroupColumnsRole, "groupColumns"},
          {GroupWidthRole, "groupWidth"},
          {ScrollXRole, "scrollX"},
          {SpinnerRole, "spinner"},
          {NoteRole, "note"},
          {RetryRole, "retry"},
          {DividerRole, "divider"},
          {AddedRole, "added"},
          {RemovedRole, "removed"}};
}

// A file's header comes first and stands alone while the sheet has no content for it. For one
// patch without raw lines and with two hunks, the first open with 5 rows, the runs are file, hunk,
// code (5) and hunk: 4 runs for 8 rows.
void DiffViewerRowsModel::appendRunsOfFile(int file, std::vector<Run>& runs) const {
  runs.push_back(Run{Row{Kind::file, file}});
  const DiffViewerSheetModel::FileRow& row = sheet_.config_.files[static_cast<std::size_t>(file)];
  const DiffViewerFileContentModel* content = sheet_.content(row.id);
  if (!content) return;
  const QString state = content->state();
  if (state == QLatin1String("loading")) {
    runs.push_back(Run{Row{Kind::spinner, file}});
  } else if (state != QLatin1String("patches")) {
    // Every state other than loading and patches is told as a note, and only "unavailable" adds a
    // row to try again.
    runs.push_back(Run{Row{Kind::note, file}});
    if (state == QLatin1String("unavailable")) runs.push_back(Run{Row{Kind::retry, file}});
  } else {
    // Dereferenced without a test: the state "patches" has to go with a prepared value.
    const PreparedFilePatches& prepared = *content->prepared();
    for (int p = 0; p < static_cast<int>(prepared.patches.size()); ++p) {
      const PreparedFilePatches::Patch& patch = prepared.patches[static_cast<std::size_t>(p)];
      if (p > 0) runs.push_back(Run{Row{Kind::divider, file, p}});
      // Runs are added only when they have rows. An empty run would share its start with the next
      // one, and `DiffRowRuns::alike`, reading from the end, would begin at offset -1.
      if (!patch.lines.empty()) runs.push_back(Run{Row{Kind::raw, file, p, -1, 0}, static_cast<int>(patch.lines.size())});
      if (!patch.presentation) continue;
      for (int h = 0; h < static_cast<int>(patch.presentation->hunks.size()); ++h) {
        runs.push_back(Run{Row{Kind::hunk, file, p, h}});
        // A closed hunk keeps its header, which is the row that opens it again.
        if (!content->hunkExpanded(p, h)) continue;
        const auto count = static_cast<int>(patch.presentation->hunks[static_cast<std::size_t>(h)].rows.size());
        if (count > 0) runs.push_back(Run{Row{Kind::code, file, p, h, 0}, count});
      }
    }
  }
}

void DiffViewerRowsModel::rebuild() {
  std::vector<Run> next;
  // With no files a single row of its own kind carries the sheet's text for that case.
  if (sheet_.config_.files.empty()) next.push_back(Run{Row{Kind::empty}});
  for (int file = 0; file < static_cast<int>(sheet_.config_.files.size()); ++file) appendRunsOfFile(file, next);
  replaceRows(std::move(next));
}


// The one place that sets `runs_`, `starts_` and `count_`, which must always agree. Counts of 1,
// 1, 5 and 1 give starts of 0, 1, 2 and 7 and a total of 8.
void DiffViewerRowsModel::setRuns(std::vector<Run> runs) {
  runs_ = std::move(runs);
  starts_.resize(runs_.size());
  count_ = 0;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    starts_[i] = count_;
    count_ += runs_[i].count;
  }
}

DiffViewerRowsModel::Row DiffViewerRowsModel::rowAt(int row) const {
  const auto at = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), row) - starts_.begin()) - 1;
  Row found = runs_[at].first;
  found.line += row - starts_[at];
  return found;
}

// Rows are compared by position and not by what they show, so a row whose content has changed can
// still count as the same; the signal over all rows near the end covers that.
void DiffViewerRowsModel::replaceRows(std::vector<Run> next) {
  // Only the rows between the common head and tail go and come, so the
  // delegates of the others live on.
  std::size_t nextCount = 0;
  for (const Run& run : next) nextCount += static_cast<std::size_t>(run.count);
  const auto count = static_cast<std::size_t>(count_);
  const std::size_t head = DiffRowRuns::alike(runs_, next, false, std::min(count, nextCount));
  // The tail may only use what the head left, or a row could be counted in both. Closing the first
  // hunk of file, hunk, code (5), hunk takes 8 rows to 3: the head is 2, the tail may be at most 1
  // and is 1, so 5 rows go and none come.
  const std::size_t tail = DiffRowRuns::alike(runs_, next, true, std::min(count, nextCount) - head);
  const std::size_t removed = count - head - tail;
  const std::size_t inserted = nextCount - head - tail;
  // Taken before any change to the runs, for the comparison that decides on `countChanged`.
  const int countBefore = rowCount();
  if (removed > 0) {
    // Qt's last row is inclusive, hence the -1 and the test that there is something to remove. In
    // the example of closing a hunk, rows 2 to 6 go.
    beginRemoveRows({}, static_cast<int>(head), static_cast<int>(head + removed - 1));
    // What stays: the head and the tail, which the next rows share.
    std::vector<Run> kept;
    DiffRowRuns::slice(next, 0, head, kept);
    DiffRowRuns::slice(next, nextCount - tail, nextCount, kept);
    // At `endRemoveRows` the model must already have the reduced row count. Removal and insertion
    // are therefore two steps, each with a consistent list of its own. The slices are cut before
    // `next` is moved from below.
    setRuns(std::move(kept));
    endRemoveRows();
  }
  if (inserted > 0) {
    beginInsertRows({}, static_cast<int>(head), static_cast<int>(head + inserted - 1));
    setRuns(std::move(next));
    endInsertRows();
  } else {
    // The row total is already right, so no insertion is announced; the list of runs as it was
    // laid out replaces the present one.
    setRuns(std::move(next));
  }
  // The scroll groups' rows, each a run of rows of one key, looked up once
  // per group rather than per row; a group that stays keeps where it stands.
  std::map<GroupKey, Group> groups;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    const Row& row = runs_[i].first;
    if (row.kind != Kind::raw && row.kind != Kind::code) continue;
    const GroupKey key = keyOf(row);
    auto [at, made] = groups.try_emplace(key);
    if (made) {
      // Copies the old width and scroll offset; the row bounds that come along are stale and are
      // overwritten.
      if (const auto old = groups_.find(key); old != groups_.end()) at->second = old->second;
      at->second.first = starts_[i];
    }
    // The end is exclusive and moves on with each run of the same key. A run of 4 rows from row 3
    // gives 3 and 7.
    at->second.last = starts_[i] + runs_[i].count;
  }
  // Groups left without rows are dropped here, with their width and offset. The new map must be in
  // place before the signal below, since views that answer it read their widths through `groupOf`.
  groups_ = std::move(groups);
  // What the rows that stayed show may have changed too (a header's chevron,
  // the card's last row, a reloaded content of the same shape).
  if (count_ > 0) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
  if (rowCount() != countBefore) Q_EMIT countChanged();
}

// Gives null for a row with no file or patch, and when the content is gone or has fewer patches.
// The pointer leads into the content's prepared value, so it is for immediate use and not for
// keeping.
const PreparedFilePatches::Patch* DiffViewerRowsModel::patchOf(const Row& row) const {
  if (row.file < 0 || row.patch < 0) return nullptr;
  const DiffViewerFileContentModel* content = sheet_.content(sheet_.config_.files[static_cast<std::size_t>(row.file)].id);
  const PreparedFilePatches* prepared = content ? content->prepared() : nullptr;
  if (!prepared || static_cast<std::size_t>(row.patch) >= prepared->patches.size()) return nullptr;
  return &prepared->patches[static_cast<std::size_t>(row.patch)];
}

DiffViewerRowsModel::Group* DiffViewerRowsModel::groupOf(int row) {
  // `std::as_const` picks the const overload; without it this would call itself without end.
  // Casting the const away is sound because this object is not const here.
  return const_cast<Group*>(std::as_const(*this).groupOf(row));
}

// Only raw and code rows belong to a group; others, and rows out of range, give null. The pointer
// holds until `replaceRows` swaps the map.
const DiffViewerRowsModel::Group* DiffViewerRowsModel::groupOf(int row) const {
  if (row < 0 || row >= rowCount()) return nullptr;
  const Row r = rowAt(row);
  if (r.kind != Kind::raw && r.kind != Kind::code) return nullptr;
  const auto at = groups_.find(keyOf(r));
  return at == groups_.end() ? nullptr : &at->second;
}

// The order of the tests matters: first what the kind alone answers, then the empty row, then what
// needs a file, a patch and at last a hunk. Each step may rely on the ones before it.
QVariant DiffViewerRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const int i = index.row();
  const Row row = rowAt(i);
  // Indexed by the value of `Kind`, so the names must stand in the order of the enumerators.
  static constexpr const char* kKinds[] = {"empty", "file", "spinner", "note", "retry", "divider", "raw", "hunk", "code"};
  if (role == KindRole) return QString::fromLatin1(kKinds[static_cast<int>(row.kind)]);
  if (role == SpinnerRole) return row.kind == Kind::spinner;
  if (role == NoteRole) return row.kind == Kind::note;
  if (role == RetryRole) return row.kind == Kind::retry;
  if (role == DividerRole) return row.kind == Kind::divider;
  // Has to leave before the next statement, as this row stands for no file and has no index into
  // the list.
  if (row.kind == Kind::empty) return role == TextRole ? QVariant(sheet_.emptyText()) : QVariant();
  const DiffViewerSheetModel::FileRow& file = sheet_.config_.files[static_cast<std::size_t>(row.file)];
  switch (role) {
    case RowIDRole:
      return qs(file.id);
    case GapRole:
      return row.kind == Kind::file && row.file > 0;
    case CardEndRole:
      // A card ends at the last row of all or just before the next file's header. The first test
      // also keeps `rowAt` within range.
      return i + 1 == count_ || rowAt(i + 1).kind == Kind::file;
    default:
      break;
  }
  if (row.kind == Kind::file) {
    const bool member = sheet_.expandedPaths_.contains(file.id);
    const std::int64_t additions = file.additions.value_or(0);
    const std::int64_t deletions = file.deletions.value_or(0);
    switch (role) {
      case PathRole:
        return qs(file.path);
      case FileNameRole:
        return qs(ShownTextRules::markedName(DiffHunkRules::fileName(file.path)));
      case RenameNameRole:
        return file.renameFrom ? qs(ShownTextRules::markedName(DiffHunkRules::fileName(*file.renameFrom))) : QString();
      case FileNameMarksRole:
        return QVariant::fromValue(shownMarks(ShownTextRules::shownName(DiffHunkRules::fileName(file.path))));
      case RenameNameMarksRole:
        return QVariant::fromValue(file.renameFrom ? shownMarks(ShownTextRules::shownName(DiffHunkRules::fileName(*file.renameFrom)))
                                                   : QList<int>());
      case AdditionsRole:
        // A header leaves out a count of zero or a missing one, unlike a hunk's header, which
        // shows "+0".
        return additions >= 1 ? QString::fromLatin1("+") + QString::number(additions) : QString();
      case DeletionsRole:
        return deletions >= 1 ? QString::fromLatin1("-") + QString::number(deletions) : QString();
      case BinaryRole:
        return file.isBinary;
      case ViewableRole:
        return file.viewable;
      case ExpandedRole:
        // A file that cannot be viewed is never reported as expanded, even when its path is among
        // the expanded ones.
        return file.viewable && member;
      case RotatedRole:
        return member;  // the chevron follows membership alone
      case AccessibilityLabelRole:
        return qs(LocalizedText{"diff.a11y.card", {file.path, additions, deletions}}.resolved());
      default:
        return {};
    }
  }
  if (row.kind == Kind::note) {
    const DiffViewerFileContentModel* content = sheet_.content(file.id);
    if (!content) return {};
    if (role == TextRole) return content->noteText();
    if (role == PaddedRole) return content->state() != QLatin1String("unavailable");
    return {};
  }
  const PreparedFilePatches::Patch* patch = patchOf(row);
  // Rows without a patch have nothing to say past this point.
  if (!patch) return {};
  const Group* group = groupOf(index.row());
  // Hunk headers and dividers have no group and report zero.
  if (role == GroupWidthRole) return group ? group->width : 0.0;
  if (role == ScrollXRole) return group ? group->scrollX : 0.0;
  if (row.kind == Kind::raw) {
    // Each line is an offset and a length into the patch's raw text, so the view costs no copy
    // until a role needs a string.
    const auto [offset, length] = patch->lines[static_cast<std::size_t>(row.line)];
    const std::string_view line = std::string_view(patch->raw).substr(offset, length);
    switch (role) {
      case TextRole:
        return qs(line);
      case LineKindRole:
        return QLatin1String(DiffHunkRules::kindName(DiffHunkRules::rawLineKind(line)));
      case AddedRole:
        return DiffHunkRules::rawLineKind(line) == RowLineKind::added;
      case RemovedRole:
        return DiffHunkRules::rawLineKind(line) == RowLineKind::removed;
      // True for the last raw line of its patch, that is when the list ends or the next row is of
      // another kind or patch.
      case PaddedRole: {
        if (i + 1 == count_) return true;
        const Row after = rowAt(i + 1);
        return after.kind != Kind::raw || after.patch != row.patch;
      }
      case GroupColumnsRole:
        return patch->rawColumns;
      default:
        return {};
    }
  }
  if (!patch->presentation || row.hunk < 0) return {};
  const RowPresentation::Hunk& hunk = patch->presentation->hunks[static_cast<std::size_t>(row.hunk)];
  // Answered before the kinds part, so a hunk's header and its code rows give the same columns and
  // gutter.
  if (role == GroupColumnsRole) return patch->hunkColumns[static_cast<std::size_t>(row.hunk)];
  if (role == GutterRole) return patch->hunkGutters[static_cast<std::size_t>(row.hunk)];
  if (row.kind == Kind::hunk) {
    switch (role) {
      case TitleRole:
        return qs(DiffHunkRules::rangeTitle(hunk).resolved());
      case ContextRole:
        return qs(hunk.context.value_or(std::string()));
      case HasContextRole:
        return hunk.context.has_value();
      case AdditionsRole:
        return QString::fromLatin1("+") + QString::number(hunk.additions);
      case DeletionsRole:
        return QString::fromLatin1("-") + QString::number(hunk.deletions);
      // Asked of the content each time, so the header has no copy of the state that could go
      // stale.
      case HunkExpandedRole: {
        const DiffViewerFileContentModel* content = sheet_.content(file.id);
        return content && content->hunkExpanded(row.patch, row.hunk);
      }
      default:
        return {};
    }
  }
  // From here `row.line` is an index into the hunk's rows, which holds for code rows only.
  if (row.kind != Kind::code) return {};
  const RowPresentation::Row& line = hunk.rows[static_cast<std::size_t>(row.line)];
  switch (role) {
    case TextRole:
      return qs(DiffHunkRules::displayedText(line, false));
    case MarkedTextRole:
      return qs(DiffHunkRules::displayedText(line, true));
    case LabelRole:
      return qs(line.text);
    case LineKindRole:
      return QLatin1String(DiffHunkRules::kindName(line.kind));
    case AddedRole:
      return line.kind == RowLineKind::added;
    case RemovedRole:
      return line.kind == RowLineKind::removed;
    case NumberRole:
      return line.number ? QString::number(*line.number) : QString();
    case HasNumberRole:
      return line.number.has_value();
    default:
      return {};
  }
}

// Gathers in one call what `data` gives role by role for a code row, so a change to one of those
// roles has to be made in both places. Any other row gives no value.
std::optional<DiffViewerRowsModel::CodeLine> DiffViewerRowsModel::codeLine(int at) const {
  if (at < 0 || at >= rowCount()) return std::nullopt;
  const Row row = rowAt(at);
  const PreparedFilePatches::Patch* patch = row.kind == Kind::code ? patchOf(row) : nullptr;
  if (!patch || !patch->presentation || row.hunk < 0) return std::nullopt;
  const auto hunk = static_cast<std::size_t>(row.hunk);
  const RowPresentation::Row& line = patch->presentation->hunks[hunk].rows[static_cast<std::size_t>(row.line)];
  CodeLine out;
  out.added = line.kind == RowLineKind::added;
  out.removed = line.kind == RowLineKind::removed;
  out.hasNumber = line.number.has_value();
  if (line.number) out.number = QString::number(*line.number);
  out.text = qs(DiffHunkRules::displayedText(line, false));
  out.markedText = qs(DiffHunkRules::displayedText(line, true));
  out.label = qs(line.text);
  out.gutter = patch->hunkGutters[hunk];
  out.groupColumns = patch->hunkColumns[hunk];
  return out;
}

// A row outside any group gets a default place, so callers need no test for it.
DiffViewerRowsModel::GroupPlace DiffViewerRowsModel::groupPlace(int row) const {
  const Group* group = groupOf(row);
  return group ? GroupPlace{group->width, group->scrollX} : GroupPlace{};
}

// Searches the runs and not the rows, so long files cost no more. A header is a run of one row,
// which makes the run's start its row; an id that is not listed gives -1.
int DiffViewerRowsModel::fileRow(const QString& qid) const {
  const std::string id = us(qid);
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    const Row& row = runs_[i].first;
    if (row.kind == Kind::file && sheet_.config_.files[static_cast<std::size_t>(row.file)].id == id) return starts_[i];
  }
  return -1;
}

void DiffViewerRowsModel::toggleHunk(int row) {
  if (row < 0 || row >= rowCount()) return;
  // A copy, which stays good while the call below rebuilds the runs. Afterwards `row` may stand
  // for another row, so it is not used again.
  const Row r = rowAt(row);
  if (r.kind != Kind::hunk) return;
  if (DiffViewerFileContentModel* content = sheet_.content(sheet_.config_.files[static_cast<std::size_t>(r.file)].id)) {
    content->toggleHunk(r.patch, r.hunk);  // its change rebuilds the rows
  }
}

void DiffViewerRowsModel::retry(int row) {
  if (row < 0 || row >= rowCount()) return;
  const Row r = rowAt(row);
  // The kind is tested again because a view may pass a row number that has since come to mean
  // another row.
  if (r.kind != Kind::retry) return;
  if (DiffViewerFileContentModel* content = sheet_.content(sheet_.config_.files[static_cast<std::size_t>(r.file)].id)) {
    content->retry();
  }
}

void DiffViewerRowsModel::scrollGroup(int row, qreal x) {
  Group* group = groupOf(row);
  // The same offset emits nothing, so a view that writes back what it was told does not start
  // another round.
  if (!group || group->scrollX == x) return;
  group->scrollX = x;
  // Every row of the group is told, so its lines move as one. The group's end is exclusive: bounds
  // of 3 and 7 announce rows 3 to 6.
  Q_EMIT dataChanged(index(group->first), index(group->last - 1), {ScrollXRole});
}

void DiffViewerRowsModel::noteWidth(int row, qreal width) {
  Group* group = groupOf(row);
  // The width only grows, so it is the widest any row has reported so far. With 120 noted, a
  // report of 90 changes nothing and 150 is told to the whole group.
  if (!group || width <= group->width) return;
  group->width = width;
  Q_EMIT dataChanged(index(group->first), index(group->last - 1), {GroupWidthRole});
}

}  // namespace varn::ui::conversation
