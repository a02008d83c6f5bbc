#include "ui/conversation/diff/diff_viewer_sheet_model.h"

#include <QQmlEngine>
#include <QVariantMap>

#include <algorithm>

#include "support/actor.h"
#include "support/clock.h"
#include "support/text.h"
#include "support/visit.h"
#include "ui/conversation/diff/diff_hunk_rules.h"
#include "ui/conversation/diff/workspace_files_model.h"
#include "ui/conversation/localized_text.h"

namespace varn::ui::conversation {

namespace {

using Presentation = diff::UnifiedDiffPresentation;

constexpr double kCodeSize = 13;
constexpr double kMinimumGutter = 28;

using LineKind = Presentation::Row::Kind;

const char* rowKind(LineKind kind) {
  switch (kind) {
    case Presentation::Row::Kind::context:
      return "context";
    case Presentation::Row::Kind::added:
      return "added";
    case Presentation::Row::Kind::removed:
      return "removed";
    case Presentation::Row::Kind::annotation:
      return "annotation";
  }
  return "context";
}

// A raw line is coloured by its first byte.
LineKind rawKind(std::string_view line) {
  if (line.starts_with('+')) return LineKind::added;
  if (line.starts_with('-')) return LineKind::removed;
  return LineKind::context;
}

// The characters of a line as a monospaced font lays them out, about: a tab
// to the next multiple of eight.
int columns(std::string_view line) {
  int out = 0;
  for (const char c : line) {
    if (c == '\t') {
      out = (out / 8 + 1) * 8;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++out;
    }
  }
  return out;
}

}  // namespace

QVariantList diffHunkItems(const diff::UnifiedDiffPresentation& presentation) {
  QVariantList hunks;
  for (const Presentation::Hunk& hunk : presentation.hunks) {
    QVariantList rows;
    for (const Presentation::Row& row : hunk.rows) {
      rows.push_back(QVariantMap{{"number", row.number ? QString::number(*row.number) : QString()},
                                 {"hasNumber", row.number.has_value()},
                                 {"text", qs(DiffHunkRules::displayedText(row, false))},
                                 {"markedText", qs(DiffHunkRules::displayedText(row, true))},
                                 {"label", qs(row.text)},
                                 {"kind", QLatin1String(rowKind(row.kind))},
                                 {"added", row.kind == LineKind::added},
                                 {"removed", row.kind == LineKind::removed}});
    }
    hunks.push_back(QVariantMap{{"title", qs(DiffHunkRules::rangeTitle(hunk).resolved())},
                                {"context", qs(hunk.context.value_or(std::string()))},
                                {"hasContext", hunk.context.has_value()},
                                {"additions", QString::fromLatin1("+") + QString::number(hunk.additions)},
                                {"deletions", QString::fromLatin1("-") + QString::number(hunk.deletions)},
                                {"gutter", DiffHunkRules::gutterWidth(hunk, kCodeSize, kMinimumGutter)},
                                {"rows", rows}});
  }
  return hunks;
}

// --- what a card shows, made ready ------------------------------------------------

PreparedFilePatches PreparedFilePatches::of(std::vector<std::string> texts) {
  PreparedFilePatches out;
  if (diff::DiffViewerSheet::isTooLarge(texts)) {
    out.tooLarge = true;
    return out;
  }
  out.patches.reserve(texts.size());
  for (std::string& text : texts) {
    Patch patch;
    patch.presentation = Presentation::parse(text);
    if (patch.presentation) {
      for (const std::string& line : patch.presentation->metadata) {
        patch.raw += (patch.raw.empty() ? "" : "\n") + line;
      }
      for (const Presentation::Hunk& hunk : patch.presentation->hunks) {
        int widest = 0;
        // Room for the "+ " or "- " shown without colour.
        for (const Presentation::Row& row : hunk.rows) widest = std::max(widest, columns(row.text) + 2);
        patch.hunkColumns.push_back(widest);
        patch.hunkGutters.push_back(DiffHunkRules::gutterWidth(hunk, kCodeSize, kMinimumGutter));
      }
    } else {
      patch.raw = std::move(text);
    }
    // The metadata shows only when there is some; a text that does not
    // parse shows every line, empty ones too.
    if (!patch.presentation || !patch.raw.empty()) {
      const std::string_view raw = patch.raw;
      for (const std::string_view line : support::splitOn(raw, '\n')) {
        patch.lines.emplace_back(static_cast<std::size_t>(line.data() - raw.data()), line.size());
        patch.rawColumns = std::max(patch.rawColumns, columns(line));
      }
    }
    out.patches.push_back(std::move(patch));
  }
  return out;
}

// --- one card's content ---------------------------------------------------------

DiffViewerFileContentModel::DiffViewerFileContentModel(std::optional<support::Uuid> revision, Load load,
                                                       const ViewTasks& tasks, QObject* parent)
    : QObject(parent), revision_(revision), load_(std::move(load)), tasks_(tasks) {
  start();
}

void DiffViewerFileContentModel::start() {
  task_ = support::ScopedTask<void>(support::spawn(
      tasks_.main, [guard = QPointer<DiffViewerFileContentModel>(this), load = load_, request = request(),
                    background = tasks_.background]() -> support::Task<void> {
        auto content = std::make_shared<FileContent>(co_await load());
        const bool cancelledAfterLoad = support::isCancelled(co_await support::cancellationState);
        if (cancelledAfterLoad || !guard) co_return;
        // The texts move into what is shown, off the interface thread. (The
        // body holds a plain pointer: a shared one captured by a temporary
        // inside the awaited expression was released once too often under
        // GCC 12.)
        FileContent* loaded = content.get();
        std::shared_ptr<const PreparedFilePatches> prepared = co_await support::onExecutor(
            background, [loaded]() -> support::Task<std::shared_ptr<const PreparedFilePatches>> {
              co_return std::make_shared<const PreparedFilePatches>(PreparedFilePatches::of(loaded->takePatchTexts()));
            });
        const bool cancelledAfterParse = support::isCancelled(co_await support::cancellationState);
        if (cancelledAfterParse || !guard) co_return;
        Result result{request, std::move(*content), std::move(prepared), {}};
        for (const PreparedFilePatches::Patch& patch : result.prepared->patches) {
          result.collapsed.emplace_back(patch.presentation ? patch.presentation->hunks.size() : 0, char{0});
        }
        guard->result_ = std::move(result);
        Q_EMIT guard->changed();
      }));
}

const PreparedFilePatches* DiffViewerFileContentModel::prepared() const {
  return state() == QLatin1String("patches") ? result_->prepared.get() : nullptr;
}

QString DiffViewerFileContentModel::state() const {
  if (!counted()) return QStringLiteral("loading");
  using C = FileContent;
  const bool tooLarge = result_->prepared->tooLarge;
  return std::visit(support::Overloaded{
                        [&](const C::Loaded&) { return QString::fromLatin1(tooLarge ? "truncated" : "patches"); },
                        [&](const C::RecordedEdits&) { return QString::fromLatin1(tooLarge ? "truncated" : "patches"); },
                        [](const C::Loading&) { return QStringLiteral("loading"); },
                        [](const C::Truncated&) { return QStringLiteral("truncated"); },
                        [](const C::Unavailable&) { return QStringLiteral("unavailable"); },
                        [](const C::Unsupported&) { return QStringLiteral("unsupported"); },
                    },
                    result_->content.value);
}

QString DiffViewerFileContentModel::noteText() const {
  const QString s = state();
  if (s == QLatin1String("truncated")) return keyText("diff.too_large");
  if (s == QLatin1String("unsupported")) return keyText("diff.file_unsupported");
  if (s == QLatin1String("unavailable")) return keyText("diffviewer.changes_unavailable");
  return {};
}

bool DiffViewerFileContentModel::hunkExpanded(int patch, int hunk) const {
  if (!counted() || patch < 0 || static_cast<std::size_t>(patch) >= result_->collapsed.size()) return true;
  const std::vector<char>& hunks = result_->collapsed[static_cast<std::size_t>(patch)];
  return hunk < 0 || static_cast<std::size_t>(hunk) >= hunks.size() || !hunks[static_cast<std::size_t>(hunk)];
}

void DiffViewerFileContentModel::toggleHunk(int patch, int hunk) {
  if (!counted() || patch < 0 || static_cast<std::size_t>(patch) >= result_->collapsed.size()) return;
  std::vector<char>& hunks = result_->collapsed[static_cast<std::size_t>(patch)];
  if (hunk < 0 || static_cast<std::size_t>(hunk) >= hunks.size()) return;
  hunks[static_cast<std::size_t>(hunk)] = static_cast<char>(!hunks[static_cast<std::size_t>(hunk)]);
  Q_EMIT changed();
}

void DiffViewerFileContentModel::retry() {
  ++retry_;
  start();
  Q_EMIT changed();
}

void DiffViewerFileContentModel::setRevision(std::optional<support::Uuid> revision) {
  if (revision == revision_) return;
  revision_ = revision;
  start();
  Q_EMIT changed();
}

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

void DiffViewerRowsModel::appendRunsOfFile(int file, std::vector<Run>& runs) const {
  runs.push_back(Run{Row{Kind::file, file}});
  const DiffViewerSheetModel::FileRow& row = sheet_.config_.files[static_cast<std::size_t>(file)];
  const DiffViewerFileContentModel* content = sheet_.content(row.id);
  if (!content) return;
  const QString state = content->state();
  if (state == QLatin1String("loading")) {
    runs.push_back(Run{Row{Kind::spinner, file}});
  } else if (state != QLatin1String("patches")) {
    runs.push_back(Run{Row{Kind::note, file}});
    if (state == QLatin1String("unavailable")) runs.push_back(Run{Row{Kind::retry, file}});
  } else {
    const PreparedFilePatches& prepared = *content->prepared();
    for (int p = 0; p < static_cast<int>(prepared.patches.size()); ++p) {
      const PreparedFilePatches::Patch& patch = prepared.patches[static_cast<std::size_t>(p)];
      if (p > 0) runs.push_back(Run{Row{Kind::divider, file, p}});
      if (!patch.lines.empty()) runs.push_back(Run{Row{Kind::raw, file, p, -1, 0}, static_cast<int>(patch.lines.size())});
      if (!patch.presentation) continue;
      for (int h = 0; h < static_cast<int>(patch.presentation->hunks.size()); ++h) {
        runs.push_back(Run{Row{Kind::hunk, file, p, h}});
        if (!content->hunkExpanded(p, h)) continue;
        const auto count = static_cast<int>(patch.presentation->hunks[static_cast<std::size_t>(h)].rows.size());
        if (count > 0) runs.push_back(Run{Row{Kind::code, file, p, h, 0}, count});
      }
    }
  }
}

void DiffViewerRowsModel::rebuild() {
  std::vector<Run> next;
  if (sheet_.config_.files.empty()) next.push_back(Run{Row{Kind::empty}});
  for (int file = 0; file < static_cast<int>(sheet_.config_.files.size()); ++file) appendRunsOfFile(file, next);
  replaceRows(std::move(next));
}

namespace {

// A place among runs' rows: the run, and the row within it.
struct RunPlace {
  std::size_t run = 0;
  int offset = 0;
};

// How many rows `a` and `b` have alike from their first (or, `fromEnd`,
// their last), at most `limit`: row by row, but a stretch of two runs'
// rows that begin alike is alike to the end of the shorter, so it is taken
// at once.
template <class Run>
std::size_t alikeRows(const std::vector<Run>& a, const std::vector<Run>& b, bool fromEnd, std::size_t limit) {
  const auto rowOf = [](const Run& run, int offset) {
    auto row = run.first;
    row.line += offset;
    return row;
  };
  const auto first = [&](const std::vector<Run>& runs) {
    return fromEnd ? RunPlace{runs.size() - 1, runs.back().count - 1} : RunPlace{0, 0};
  };
  if (a.empty() || b.empty()) return 0;
  RunPlace at = first(a);
  RunPlace bt = first(b);
  std::size_t alike = 0;
  while (alike < limit) {
    const Run& ra = a[at.run];
    const Run& rb = b[bt.run];
    if (!(rowOf(ra, at.offset) == rowOf(rb, bt.offset))) break;
    // The rows left in each run on the way.
    const int leftA = fromEnd ? at.offset + 1 : ra.count - at.offset;
    const int leftB = fromEnd ? bt.offset + 1 : rb.count - bt.offset;
    const auto step = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::min(leftA, leftB)), limit - alike));
    alike += static_cast<std::size_t>(step);
    const auto advance = [&](RunPlace& place, const std::vector<Run>& runs, int left) {
      if (step < left) {
        place.offset += fromEnd ? -step : step;
        return true;
      }
      if (fromEnd) {
        if (place.run == 0) return false;
        --place.run;
        place.offset = runs[place.run].count - 1;
      } else {
        if (++place.run == runs.size()) return false;
        place.offset = 0;
      }
      return true;
    };
    const bool moreA = advance(at, a, leftA);
    const bool moreB = advance(bt, b, leftB);
    if (!moreA || !moreB) break;
  }
  return alike;
}

// The runs of `runs`' rows from `from` to `to` (exclusive), the runs at
// either end cut to them.
template <class Run>
void appendSlice(const std::vector<Run>& runs, std::size_t from, std::size_t to, std::vector<Run>& out) {
  std::size_t start = 0;
  for (const Run& run : runs) {
    const std::size_t end = start + static_cast<std::size_t>(run.count);
    if (end > from && start < to) {
      const std::size_t first = std::max(start, from);
      Run cut = run;
      cut.first.line += static_cast<int>(first - start);
      cut.count = static_cast<int>(std::min(end, to) - first);
      out.push_back(cut);
    }
    if (end >= to) break;
    start = end;
  }
}

}  // namespace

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

void DiffViewerRowsModel::replaceRows(std::vector<Run> next) {
  // Only the rows between the common head and tail go and come, so the
  // delegates of the others live on.
  std::size_t nextCount = 0;
  for (const Run& run : next) nextCount += static_cast<std::size_t>(run.count);
  const auto count = static_cast<std::size_t>(count_);
  const std::size_t head = alikeRows(runs_, next, false, std::min(count, nextCount));
  const std::size_t tail = alikeRows(runs_, next, true, std::min(count, nextCount) - head);
  const std::size_t removed = count - head - tail;
  const std::size_t inserted = nextCount - head - tail;
  const int countBefore = rowCount();
  if (removed > 0) {
    beginRemoveRows({}, static_cast<int>(head), static_cast<int>(head + removed - 1));
    // What stays: the head and the tail, which the next rows share.
    std::vector<Run> kept;
    appendSlice(next, 0, head, kept);
    appendSlice(next, nextCount - tail, nextCount, kept);
    setRuns(std::move(kept));
    endRemoveRows();
  }
  if (inserted > 0) {
    beginInsertRows({}, static_cast<int>(head), static_cast<int>(head + inserted - 1));
    setRuns(std::move(next));
    endInsertRows();
  } else {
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
      if (const auto old = groups_.find(key); old != groups_.end()) at->second = old->second;
      at->second.first = starts_[i];
    }
    at->second.last = starts_[i] + runs_[i].count;
  }
  groups_ = std::move(groups);
  // What the rows that stayed show may have changed too (a header's chevron,
  // the card's last row, a reloaded content of the same shape).
  if (count_ > 0) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
  if (rowCount() != countBefore) Q_EMIT countChanged();
}

const PreparedFilePatches::Patch* DiffViewerRowsModel::patchOf(const Row& row) const {
  if (row.file < 0 || row.patch < 0) return nullptr;
  const DiffViewerFileContentModel* content = sheet_.content(sheet_.config_.files[static_cast<std::size_t>(row.file)].id);
  const PreparedFilePatches* prepared = content ? content->prepared() : nullptr;
  if (!prepared || static_cast<std::size_t>(row.patch) >= prepared->patches.size()) return nullptr;
  return &prepared->patches[static_cast<std::size_t>(row.patch)];
}

DiffViewerRowsModel::Group* DiffViewerRowsModel::groupOf(int row) {
  return const_cast<Group*>(std::as_const(*this).groupOf(row));
}

const DiffViewerRowsModel::Group* DiffViewerRowsModel::groupOf(int row) const {
  if (row < 0 || row >= rowCount()) return nullptr;
  const Row r = rowAt(row);
  if (r.kind != Kind::raw && r.kind != Kind::code) return nullptr;
  const auto at = groups_.find(keyOf(r));
  return at == groups_.end() ? nullptr : &at->second;
}

QVariant DiffViewerRowsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const int i = index.row();
  const Row row = rowAt(i);
  static constexpr const char* kKinds[] = {"empty", "file", "spinner", "note", "retry", "divider", "raw", "hunk", "code"};
  if (role == KindRole) return QString::fromLatin1(kKinds[static_cast<int>(row.kind)]);
  if (role == SpinnerRole) return row.kind == Kind::spinner;
  if (role == NoteRole) return row.kind == Kind::note;
  if (role == RetryRole) return row.kind == Kind::retry;
  if (role == DividerRole) return row.kind == Kind::divider;
  if (row.kind == Kind::empty) return role == TextRole ? QVariant(sheet_.emptyText()) : QVariant();
  const DiffViewerSheetModel::FileRow& file = sheet_.config_.files[static_cast<std::size_t>(row.file)];
  switch (role) {
    case RowIDRole:
      return qs(file.id);
    case GapRole:
      return row.kind == Kind::file && row.file > 0;
    case CardEndRole:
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
        return qs(DiffHunkRules::fileName(file.path));
      case RenameNameRole:
        return file.renameFrom ? qs(DiffHunkRules::fileName(*file.renameFrom)) : QString();
      case AdditionsRole:
        return additions >= 1 ? QString::fromLatin1("+") + QString::number(additions) : QString();
      case DeletionsRole:
        return deletions >= 1 ? QString::fromLatin1("-") + QString::number(deletions) : QString();
      case BinaryRole:
        return file.isBinary;
      case ViewableRole:
        return file.viewable;
      case ExpandedRole:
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
  if (!patch) return {};
  const Group* group = groupOf(index.row());
  if (role == GroupWidthRole) return group ? group->width : 0.0;
  if (role == ScrollXRole) return group ? group->scrollX : 0.0;
  if (row.kind == Kind::raw) {
    const auto [offset, length] = patch->lines[static_cast<std::size_t>(row.line)];
    const std::string_view line = std::string_view(patch->raw).substr(offset, length);
    switch (role) {
      case TextRole:
        return qs(line);
      case LineKindRole:
        return QLatin1String(rowKind(rawKind(line)));
      case AddedRole:
        return rawKind(line) == LineKind::added;
      case RemovedRole:
        return rawKind(line) == LineKind::removed;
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
  const Presentation::Hunk& hunk = patch->presentation->hunks[static_cast<std::size_t>(row.hunk)];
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
      case HunkExpandedRole: {
        const DiffViewerFileContentModel* content = sheet_.content(file.id);
        return content && content->hunkExpanded(row.patch, row.hunk);
      }
      default:
        return {};
    }
  }
  if (row.kind != Kind::code) return {};
  const Presentation::Row& line = hunk.rows[static_cast<std::size_t>(row.line)];
  switch (role) {
    case TextRole:
      return qs(DiffHunkRules::displayedText(line, false));
    case MarkedTextRole:
      return qs(DiffHunkRules::displayedText(line, true));
    case LabelRole:
      return qs(line.text);
    case LineKindRole:
      return QLatin1String(rowKind(line.kind));
    case AddedRole:
      return line.kind == LineKind::added;
    case RemovedRole:
      return line.kind == LineKind::removed;
    case NumberRole:
      return line.number ? QString::number(*line.number) : QString();
    case HasNumberRole:
      return line.number.has_value();
    default:
      return {};
  }
}

std::optional<DiffViewerRowsModel::CodeLine> DiffViewerRowsModel::codeLine(int at) const {
  if (at < 0 || at >= rowCount()) return std::nullopt;
  const Row row = rowAt(at);
  const PreparedFilePatches::Patch* patch = row.kind == Kind::code ? patchOf(row) : nullptr;
  if (!patch || !patch->presentation || row.hunk < 0) return std::nullopt;
  const auto hunk = static_cast<std::size_t>(row.hunk);
  const Presentation::Row& line = patch->presentation->hunks[hunk].rows[static_cast<std::size_t>(row.line)];
  CodeLine out;
  out.added = line.kind == LineKind::added;
  out.removed = line.kind == LineKind::removed;
  out.hasNumber = line.number.has_value();
  if (line.number) out.number = QString::number(*line.number);
  out.text = qs(DiffHunkRules::displayedText(line, false));
  out.markedText = qs(DiffHunkRules::displayedText(line, true));
  out.label = qs(line.text);
  out.gutter = patch->hunkGutters[hunk];
  out.groupColumns = patch->hunkColumns[hunk];
  return out;
}

DiffViewerRowsModel::GroupPlace DiffViewerRowsModel::groupPlace(int row) const {
  const Group* group = groupOf(row);
  return group ? GroupPlace{group->width, group->scrollX} : GroupPlace{};
}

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
  const Row r = rowAt(row);
  if (r.kind != Kind::hunk) return;
  if (DiffViewerFileContentModel* content = sheet_.content(sheet_.config_.files[static_cast<std::size_t>(r.file)].id)) {
    content->toggleHunk(r.patch, r.hunk);  // its change rebuilds the rows
  }
}

void DiffViewerRowsModel::retry(int row) {
  if (row < 0 || row >= rowCount()) return;
  const Row r = rowAt(row);
  if (r.kind != Kind::retry) return;
  if (DiffViewerFileContentModel* content = sheet_.content(sheet_.config_.files[static_cast<std::size_t>(r.file)].id)) {
    content->retry();
  }
}

void DiffViewerRowsModel::scrollGroup(int row, qreal x) {
  Group* group = groupOf(row);
  if (!group || group->scrollX == x) return;
  group->scrollX = x;
  Q_EMIT dataChanged(index(group->first), index(group->last - 1), {ScrollXRole});
}

void DiffViewerRowsModel::noteWidth(int row, qreal width) {
  Group* group = groupOf(row);
  if (!group || width <= group->width) return;
  group->width = width;
  Q_EMIT dataChanged(index(group->first), index(group->last - 1), {GroupWidthRole});
}

// --- the sheet -------------------------------------------------------------------

DiffViewerSheetModel::DiffViewerSheetModel(Config config, Options options, ContentFor contentFor,
                                           const ViewTasks& tasks, QObject* parent)
    : QObject(parent),
      config_(std::move(config)),
      options_(std::move(options)),
      contentFor_(std::make_shared<const ContentFor>(std::move(contentFor))),
      tasks_(tasks),
      expandedPaths_(options_.initiallyExpandedPaths),
      showsWorkspace_(options_.workspace && options_.startsInWorkspace),
      rows_(new DiffViewerRowsModel(*this)) {
  syncContents();
  rows_->rebuild();
}

std::unique_ptr<DiffViewerSheetModel> DiffViewerSheetModel::workspaceOnly(WorkspaceFiles workspace,
                                                                          std::function<void()> onClose,
                                                                          const ViewTasks& tasks) {
  Options options;
  options.workspace = std::move(workspace);
  options.onClose = std::move(onClose);
  auto sheet = std::make_unique<DiffViewerSheetModel>(
      Config{}, std::move(options),
      [](std::string id) -> support::Task<FileContent> {
        (void)id;
        co_return FileContent{FileContent::Unsupported{}};
      },
      tasks);
  sheet->includesModifiedFiles_ = false;
  sheet->showsWorkspace_ = true;
  return sheet;
}

QString DiffViewerSheetModel::title() const {
  if (showsWorkspace_ || !includesModifiedFiles_) return keyText("diffviewer.workspace_title");
  if (options_.navigationTitle) return qs(*options_.navigationTitle);
  return qs(LocalizedText{"diffviewer.title", {config_.title}}.resolved());
}

QString DiffViewerSheetModel::emptyText() const {
  if (!config_.files.empty()) return {};
  return qs(options_.emptyMessage ? *options_.emptyMessage : LocalizedText{"diff.expand", {}}.resolved());
}

QString DiffViewerSheetModel::workspaceIdentity() const {
  if (!options_.workspace) return QStringLiteral("available");
  const bool available = options_.workspace->isAvailable();
  const std::optional<support::Uuid> connection = options_.workspace->connectionID();
  return QString::fromLatin1(available ? "available:" : "unavailable:") +
         (connection ? qs(connection->text()) : QString());
}

void DiffViewerSheetModel::setWorkspaceQuery(const QString& query) {
  if (us(query) == workspaceQuery_) return;
  workspaceQuery_ = us(query);
  Q_EMIT changed();
}

void DiffViewerSheetModel::setFileRevision(std::optional<support::Uuid> revision) {
  options_.fileRevision = revision;
  for (const auto& [id, content] : contents_) content->setRevision(revision);
}

void DiffViewerSheetModel::setReduceMotion(bool on) {
  if (on == reduceMotion_) return;
  reduceMotion_ = on;
  if (on && segmentTransition_) {
    segmentTransition_.reset();
    transitionTask_ = {};
  }
  Q_EMIT changed();
}

DiffViewerFileContentModel* DiffViewerSheetModel::content(const std::string& id) const {
  const auto at = contents_.find(id);
  return at == contents_.end() ? nullptr : at->second.get();
}

void DiffViewerSheetModel::syncContents() {
  if (showsWorkspaceList()) {
    contents_.clear();
    return;
  }
  std::erase_if(contents_, [this](const auto& entry) { return !expandedPaths_.contains(entry.first); });
  for (const FileRow& row : config_.files) {
    if (!row.viewable || !expandedPaths_.contains(row.id) || contents_.contains(row.id)) continue;
    auto content = std::make_unique<DiffViewerFileContentModel>(
        options_.fileRevision, [contentFor = contentFor_, id = row.id]() { return (*contentFor)(id); }, tasks_);
    connect(content.get(), &DiffViewerFileContentModel::changed, this, [this] { rows_->rebuild(); });
    contents_.emplace(row.id, std::move(content));
  }
}

void DiffViewerSheetModel::reloadContents() {
  contents_.clear();
  syncContents();
  rows_->rebuild();
}

void DiffViewerSheetModel::toggle(const QString& qid) {
  const std::string id = us(qid);
  const auto row = std::find_if(config_.files.begin(), config_.files.end(), [&](const FileRow& r) { return r.id == id; });
  if (row == config_.files.end() || !row->viewable) return;
  if (!expandedPaths_.erase(id)) expandedPaths_.insert(id);
  syncContents();
  rows_->rebuild();
  Q_EMIT changed();
}

void DiffViewerSheetModel::selectSegment(bool workspace) {
  if (!options_.workspace || workspace == showsWorkspace_) return;
  segmentTransition_ = reduceMotion_ ? std::nullopt : std::optional(support::Uuid::random());
  showsWorkspace_ = workspace;
  // The modified files' list is made anew when it shows again: its open
  // cards load again and their hunks start open.
  syncContents();
  rows_->rebuild();
  Q_EMIT changed();
  if (!segmentTransition_ || !tasks_.clock) return;
  transitionTask_ = support::ScopedTask<void>(
      support::spawn(tasks_.main, [guard = QPointer<DiffViewerSheetModel>(this), clock = tasks_.clock,
                                   token = *segmentTransition_]() -> support::Task<void> {
        co_await clock->sleep(std::chrono::milliseconds(300));
        if (!guard || guard->segmentTransition_ != token) co_return;
        guard->segmentTransition_.reset();
        Q_EMIT guard->changed();
      }));
}

QObject* DiffViewerSheetModel::makeWorkspaceList(const QString& languageTag) {
  if (!options_.workspace) return nullptr;
  auto* list = new WorkspaceFileListModel(*options_.workspace, us(languageTag), tasks_);
  list->setQuery(qs(workspaceQuery_));
  // The search text belongs to the sheet, so it survives switching segments.
  connect(list, &WorkspaceFileListModel::changed, this, [this, list] { setWorkspaceQuery(list->query()); });
  QQmlEngine::setObjectOwnership(list, QQmlEngine::JavaScriptOwnership);
  return list;
}

void DiffViewerSheetModel::close() {
  if (options_.onClose) options_.onClose();
}

}  // namespace varn::ui::conversation
