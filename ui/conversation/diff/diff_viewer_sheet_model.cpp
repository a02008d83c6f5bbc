/*
 * Turns patch texts into display data and keeps a sheet's state: which cards are open, which hunks
 * are folded, and whether the files or the workspace show. A toggle or segment switch first brings
 * the card contents in line with the expanded paths, then rebuilds the row model, then emits
 * changed(). A card's content loads through the opener's function, has its texts parsed on the
 * background executor, and is stored together with the request it answers. Its own changed() makes
 * the sheet rebuild its rows, so a finished load, a retry and a folded hunk reach the list by the
 * same path.
 */
#include "ui/conversation/diff/diff_viewer_sheet_model.h"

#include <QQmlEngine>
#include <QVariantMap>

#include <algorithm>
#include <memory>
#include <utility>

#include "support/actor.h"
#include "support/clock.h"
#include "support/text.h"
#include "support/visit.h"
#include "ui/conversation/diff/diff_hunk_rules.h"
#include "ui/conversation/diff/workspace_files_model.h"
#include "ui/theme/l10n.h"
#include "ui/conversation/localized_text.h"

namespace varn::ui::conversation {

namespace {

using Presentation = diff::UnifiedDiffPresentation;

// Both constants go into gutterWidth() here and in PreparedFilePatches::of, so a hunk gets the
// same gutter by either way.
constexpr double kCodeSize = 13;
constexpr double kMinimumGutter = 28;

using LineKind = Presentation::Row::Kind;

}  // namespace

// Makes every row of every hunk at once, so the cost grows with the patch's length, unlike the
// prepared patches, which the row model reads row by row.
QVariantList diffHunkItems(const diff::UnifiedDiffPresentation& presentation) {
  QVariantList hunks;
  for (const Presentation::Hunk& hunk : presentation.hunks) {
    QVariantList rows;
    for (const Presentation::Row& row : hunk.rows) {
      // A row without a number sends an empty string with hasNumber false, so the view gets a
      // string in both cases.
      rows.push_back(QVariantMap{{"number", row.number ? QString::number(*row.number) : QString()},
                                 {"hasNumber", row.number.has_value()},
                                 {"text", qs(DiffHunkRules::displayedText(row, false))},
                                 {"markedText", qs(DiffHunkRules::displayedText(row, true))},
                                 {"label", qs(row.text)},
                                 {"kind", QLatin1String(DiffHunkRules::kindName(row.kind))},
                                 {"added", row.kind == LineKind::added},
                                 {"removed", row.kind == LineKind::removed}});
    }
    // hasContext tells a missing context from an empty one, as both give an empty string. The
    // counts keep their sign at zero: "+0" and "-0".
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

PreparedFilePatches PreparedFilePatches::of(FileContent& content) {
  // A loaded text is the content's own; recorded edits are read where their
  // recorder keeps them, and only a text that does not parse is copied.
  std::vector<std::string> owned;
  // Holds the recorder's list alive while `texts` refers to it. When it is null, `texts` falls
  // back to `owned`, which has one entry for a loaded text and none for other cases, so those give
  // no patches.
  std::shared_ptr<const std::vector<std::string>> shared;
  // Moving the text out leaves the variant on the same case, which state() still reads later.
  if (auto* loaded = std::get_if<FileContent::Loaded>(&content.value)) owned.push_back(std::move(loaded->text));
  if (auto* edits = std::get_if<FileContent::RecordedEdits>(&content.value)) shared = std::move(edits->patches);
  const std::vector<std::string>& texts = shared ? *shared : owned;
  PreparedFilePatches out;
  // Checked before any parsing, so texts past the bounds cost no parse; the result then has the
  // flag and no patches.
  if (diff::DiffViewerSheet::isTooLarge(texts)) {
    out.tooLarge = true;
    return out;
  }
  out.patches.reserve(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = texts[i];
    Patch patch;
    patch.presentation = Presentation::parse(text);
    if (patch.presentation) {
      for (const std::string& line : patch.presentation->metadata) {
        // The line break goes in once `raw` holds something: "a" and "b" become "a\nb", with no
        // break in front.
        patch.raw += (patch.raw.empty() ? "" : "\n") + line;
      }
      for (const Presentation::Hunk& hunk : patch.presentation->hunks) {
        // Rows of 10 and 14 columns give 16. A hunk without rows stays at 0. One width and one
        // gutter are pushed per hunk, so a hunk's index finds both.
        int widest = 0;
        // Room for the "+ " or "- " shown without colour.
        for (const Presentation::Row& row : hunk.rows) widest = std::max(widest, DiffHunkRules::columns(row.text) + 2);
        patch.hunkColumns.push_back(widest);
        patch.hunkGutters.push_back(DiffHunkRules::gutterWidth(hunk, kCodeSize, kMinimumGutter));
      }
    } else if (shared) {
      // The shared list is const and belongs to the recorder as well, so this text has to be
      // copied. An owned one can be moved, since `text` is not read again in this pass.
      patch.raw = text;
    } else {
      patch.raw = std::move(owned[i]);
    }
    // The metadata shows only when there is some; a text that does not
    // parse shows every line, empty ones too.
    if (!patch.presentation || !patch.raw.empty()) {
      // Taken after `raw` has its final value, as a later change could move its characters.
      // Offsets are stored instead of views because the patch is moved into `out` below, and a
      // short string's characters move with it. For example, "ab\n\ncd" gives (0,2), (3,0) and
      // (4,2).
      const std::string_view raw = patch.raw;
      for (const std::string_view line : support::splitOn(raw, '\n')) {
        patch.lines.emplace_back(static_cast<std::size_t>(line.data() - raw.data()), line.size());
        patch.rawColumns = std::max(patch.rawColumns, DiffHunkRules::columns(line));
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
  // Loading begins with construction, and state() is "loading" until the first result is stored.
  start();
}

void DiffViewerFileContentModel::start() {
  // The request is captured now, so the result carries the key it was asked for even if the
  // revision or retry count changes meanwhile. Callers must therefore update those fields before
  // calling start().
  task_ = support::ScopedTask<void>(support::spawn(
      tasks_.main, [guard = QPointer<DiffViewerFileContentModel>(this), load = load_, request = request(),
                    background = tasks_.background]() -> support::Task<void> {
        auto content = std::make_shared<FileContent>(co_await load());
        // The model may be gone or the task cancelled after any wait, so both are checked after
        // each one, before `guard` is used.
        const bool cancelledAfterLoad = support::isCancelled(co_await support::cancellationState);
        if (cancelledAfterLoad || !guard) co_return;
        // The texts go into what is shown, off the interface thread. (The
        // body holds a plain pointer: a shared one captured by a temporary
        // inside the awaited expression was released once too often under
        // GCC 12.)
        FileContent* loaded = content.get();
        std::shared_ptr<const PreparedFilePatches> prepared = co_await support::onExecutor(
            background, [loaded]() -> support::Task<std::shared_ptr<const PreparedFilePatches>> {
              co_return std::make_shared<const PreparedFilePatches>(PreparedFilePatches::of(*loaded));
            });
        const bool cancelledAfterParse = support::isCancelled(co_await support::cancellationState);
        if (cancelledAfterParse || !guard) co_return;
        // The content may move only now: the preparation above worked on it through the pointer,
        // and what remains here mainly tells state() the case.
        Result result{request, std::move(*content), std::move(prepared), {}};
        for (const PreparedFilePatches::Patch& patch : result.prepared->patches) {
          // One flag per hunk, 0 for open: a patch with three hunks gets {0, 0, 0}, and one that
          // did not parse gets an empty list. A new result thus opens every hunk again.
          result.collapsed.emplace_back(patch.presentation ? patch.presentation->hunks.size() : 0, char{0});
        }
        // Stored before the signal, because the slots read the new state straight away.
        guard->result_ = std::move(result);
        Q_EMIT guard->changed();
      }));
}

// The pointer is borrowed from the stored result and must be fetched again after changed(), as a
// new load replaces that result.
const PreparedFilePatches* DiffViewerFileContentModel::prepared() const {
  return state() == QLatin1String("patches") ? result_->prepared.get() : nullptr;
}

QString DiffViewerFileContentModel::state() const {
  // Covers both no result yet and a result for an older request, so a retry or new revision shows
  // as loading at once. Past this line `result_` is set.
  if (!counted()) return QStringLiteral("loading");
  using C = FileContent;
  const bool tooLarge = result_->prepared->tooLarge;
  // Texts over the bounds report the same state as content that arrives as Truncated, so
  // noteText() gives both the same message.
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

// Indexes out of range, and a model without a current result, count as expanded, in line with
// hunks starting open.
bool DiffViewerFileContentModel::hunkExpanded(int patch, int hunk) const {
  if (!counted() || patch < 0 || static_cast<std::size_t>(patch) >= result_->collapsed.size()) return true;
  const std::vector<char>& hunks = result_->collapsed[static_cast<std::size_t>(patch)];
  return hunk < 0 || static_cast<std::size_t>(hunk) >= hunks.size() || !hunks[static_cast<std::size_t>(hunk)];
}

void DiffViewerFileContentModel::toggleHunk(int patch, int hunk) {
  if (!counted() || patch < 0 || static_cast<std::size_t>(patch) >= result_->collapsed.size()) return;
  std::vector<char>& hunks = result_->collapsed[static_cast<std::size_t>(patch)];
  if (hunk < 0 || static_cast<std::size_t>(hunk) >= hunks.size()) return;
  // Flips the flag in the stored result without loading again; the next load's result discards it.
  hunks[static_cast<std::size_t>(hunk)] = static_cast<char>(!hunks[static_cast<std::size_t>(hunk)]);
  Q_EMIT changed();
}

void DiffViewerFileContentModel::retry() {
  // Raised before start() so that the new load captures it. A result keyed with retry 0 no longer
  // equals a request with retry 1 and stops counting.
  ++retry_;
  start();
  Q_EMIT changed();
}

void DiffViewerFileContentModel::setRevision(std::optional<support::Uuid> revision) {
  // An equal revision keeps the result and its folded hunks. Going from A to B and back to A
  // before B's result is stored makes the old A result count again while the new load runs.
  if (revision == revision_) return;
  revision_ = revision;
  start();
  Q_EMIT changed();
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
  // Contents come before rows, since an open card's rows depend on its content. The same order
  // holds wherever both are updated.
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
        // Not reached through a card, because the empty Config has no files to make contents for.
        co_return FileContent{FileContent::Unsupported{}};
      },
      tasks);
  // Set after construction, which is early enough because the constructor had no files to load.
  // With this off, showsSegments() is false and the title is the workspace's.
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
  // Without a workspace the value has no colon, so it differs from "available:", which stands for
  // an available workspace without a connection. With one, the connection's text follows the
  // colon.
  if (!options_.workspace) return QStringLiteral("available");
  const bool available = options_.workspace->isAvailable();
  const std::optional<support::Uuid> connection = options_.workspace->connectionID();
  return QString::fromLatin1(available ? "available:" : "unavailable:") +
         (connection ? qs(connection->text()) : QString());
}

void DiffViewerSheetModel::setWorkspaceQuery(const QString& query) {
  // Every change of the workspace list writes its query back here, so an equal query must end
  // silently.
  if (us(query) == workspaceQuery_) return;
  workspaceQuery_ = us(query);
  Q_EMIT changed();
}

void DiffViewerSheetModel::setFileRevision(std::optional<support::Uuid> revision) {
  // Kept for cards opened later; the loop below reloads the ones open now, and each of them
  // triggers its own rebuild of the rows.
  options_.fileRevision = revision;
  for (const auto& [id, content] : contents_) content->setRevision(revision);
}

void DiffViewerSheetModel::setReduceMotion(bool on) {
  if (on == reduceMotion_) return;
  reduceMotion_ = on;
  // Turning reduce motion on in the middle of a switch ends the transition at once instead of
  // waiting for its timer.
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
  // Closed cards are dropped first. Those still open keep their model, and with it their loaded
  // result and folded hunks.
  std::erase_if(contents_, [this](const auto& entry) { return !expandedPaths_.contains(entry.first); });
  for (const FileRow& row : config_.files) {
    // An expanded path may name a file that cannot be viewed, which gets no content. Files with
    // the same id share one model.
    if (!row.viewable || !expandedPaths_.contains(row.id) || contents_.contains(row.id)) continue;
    // The load holds the shared function and its own copy of the id, so it does not reach into the
    // sheet or its file list.
    auto content = std::make_unique<DiffViewerFileContentModel>(
        options_.fileRevision, [contentFor = contentFor_, id = row.id]() { return (*contentFor)(id); }, tasks_);
    connect(content.get(), &DiffViewerFileContentModel::changed, this, [this] { rows_->rebuild(); });
    contents_.emplace(row.id, std::move(content));
  }
}

void DiffViewerSheetModel::reloadContents() {
  // Without clearing, syncContents() would keep the models of open cards. The expanded paths stay,
  // so the same cards load again.
  contents_.clear();
  syncContents();
  rows_->rebuild();
}

void DiffViewerSheetModel::toggle(const QString& qid) {
  const std::string id = us(qid);
  const auto row = std::find_if(config_.files.begin(), config_.files.end(), [&](const FileRow& r) { return r.id == id; });
  if (row == config_.files.end() || !row->viewable) return;
  // erase() returns how many it removed: 1 means the card was open and is now closed, 0 means it
  // was closed and gets opened.
  if (!expandedPaths_.erase(id)) expandedPaths_.insert(id);
  syncContents();
  rows_->rebuild();
  Q_EMIT changed();
}

void DiffViewerSheetModel::selectSegment(bool workspace) {
  if (!options_.workspace || workspace == showsWorkspace_) return;
  // Each animated switch gets its own token, which its timer compares before ending the
  // transition.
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
        // If a second switch comes 100 ms after the first, a first timer still running at 300 ms
        // finds another token and leaves the transition to the second, due at 400 ms.
        if (!guard || guard->segmentTransition_ != token) co_return;
        guard->segmentTransition_.reset();
        Q_EMIT guard->changed();
      }));
}

QObject* DiffViewerSheetModel::makeWorkspaceList(const QString& languageTag) {
  if (!options_.workspace) return nullptr;
  // Without a tag of the view's own the search follows the user's language.
  auto* list = new WorkspaceFileListModel(*options_.workspace,
                                          languageTag.isEmpty() ? TolmL10n::language() : us(languageTag), tasks_);
  // Set before the connection below, so handing over the kept query does not write back to the
  // sheet.
  list->setQuery(qs(workspaceQuery_));
  // The search text belongs to the sheet, so it survives switching segments.
  connect(list, &WorkspaceFileListModel::changed, this, [this, list] { setWorkspaceQuery(list->query()); });
  // Hands the list's lifetime to the QML engine, which may collect it once no script refers to it;
  // the sheet keeps no pointer outside the connection, which ends with the list.
  QQmlEngine::setObjectOwnership(list, QQmlEngine::JavaScriptOwnership);
  return list;
}

void DiffViewerSheetModel::close() {
  if (options_.onClose) options_.onClose();
}

}  // namespace varn::ui::conversation
