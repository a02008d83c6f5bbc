/*
 * Lists a workspace's paths, narrows them by a query and loads single files for preview. Both
 * models work alike: they reset their state and signal, spawn a task on the main executor that
 * awaits the operation they were given, then store the result and signal again. The list's state
 * follows from filter_ and failed_, the preview's from the content variant, the path's extension
 * and showRaw_. makePreview() joins the two by handing the workspace's read operation to a new
 * preview.
 */
#include "ui/conversation/diff/workspace_files_model.h"

#include <QPointer>
#include <algorithm>
#include <QQmlEngine>

#include "support/visit.h"
#include "ui/conversation/diff/diff_hunk_rules.h"
#include "ui/conversation/shown_marks.h"
#include "ui/conversation/shown_text_rules.h"

namespace varn::ui::conversation {

using FileContent = diff::DiffViewerSheet::FileContent;

WorkspaceFileListModel::WorkspaceFileListModel(diff::DiffViewerSheet::WorkspaceFiles workspace, std::string languageTag,
                                               const ViewTasks& tasks, QObject* parent)
    : QObject(parent), workspace_(std::move(workspace)), languageTag_(std::move(languageTag)), tasks_(tasks) {
  list();
}

void WorkspaceFileListModel::list() {
  if (filter_) return;  // a successful listing is never repeated
  // Clearing the flag and signalling first takes a failed page back to "loading" while the retry
  // runs.
  failed_ = false;
  Q_EMIT changed();
  // The operation and the language are copied into the task, so the model is touched only after
  // the guard check.
  task_ = support::ScopedTask<void>(
      support::spawn(tasks_.main, [guard = QPointer<WorkspaceFileListModel>(this), list = workspace_.list,
                                   language = languageTag_]() -> support::Task<void> {
        std::optional<std::vector<std::string>> paths = co_await list();
        const bool cancelled = support::isCancelled(co_await support::cancellationState);
        if (cancelled || !guard) co_return;
        // No value means the listing failed and leaves filter_ unset. An empty vector is a
        // success: it fills filter_ and gives the state "empty".
        if (paths) {
          guard->filter_.emplace(std::move(*paths), language);
        }
        guard->failed_ = !guard->filter_;
        // Applies a query typed while the listing ran, and sends the changed signal for a failure
        // too.
        guard->refilter();
      }));
}

// The predicates exclude one another, so the order of the tests does not matter; "loading" is what
// remains.
QString WorkspaceFileListModel::state() const {
  if (showsEmpty()) return QStringLiteral("empty");
  if (showsList()) return QStringLiteral("listed");
  return showsFailure() ? QStringLiteral("failed") : QStringLiteral("loading");
}

void WorkspaceFileListModel::setQuery(const QString& query) {
  if (us(query) == query_) return;
  query_ = us(query);
  // Works before the listing has arrived too: the query is kept and used once filter_ exists.
  refilter();
}

void WorkspaceFileListModel::refilter() {
  shown_.clear();
  if (filter_) {
    // matching() yields indexes into paths(), which are turned into strings here so that shown_
    // stands on its own.
    for (const std::size_t i : filter_->matching(query_)) shown_.push_back(qs(filter_->paths()[i]));
  }
  Q_EMIT changed();
}

QString WorkspaceFileListModel::markedPath(const QString& path) const { return qs(ShownTextRules::markedName(us(path))); }
QList<int> WorkspaceFileListModel::markedPathMarks(const QString& path) const {
  return shownMarks(ShownTextRules::shownName(us(path)));
}

void WorkspaceFileListModel::retry() {
  // A retry during a running listing starts a second one, whose handle replaces the first in
  // task_.
  ++retry_;
  list();
}

void WorkspaceFileListModel::select(const QString& path) {
  selected_ = us(path);
  Q_EMIT changed();
}

void WorkspaceFileListModel::clearSelection() {
  selected_.reset();
  Q_EMIT changed();
}

QObject* WorkspaceFileListModel::makePreview(const QString& path) {
  // Each call creates a new preview, which starts reading the file in its constructor.
  auto* preview = new WorkspaceFilePreviewModel(us(path), workspace_.read, tasks_);
  QQmlEngine::setObjectOwnership(preview, QQmlEngine::JavaScriptOwnership);
  return preview;
}

WorkspaceFilePreviewModel::WorkspaceFilePreviewModel(std::string path, Read read, const ViewTasks& tasks,
                                                     QObject* parent)
    : QObject(parent), path_(std::move(path)), read_(std::move(read)), tasks_(tasks) {
  load();
}

void WorkspaceFilePreviewModel::load() {
  // Content and drawn source are reset together before the signal, so QML never sees "loading"
  // beside the previous text.
  content_ = FileContent{FileContent::Loading{}};
  shownSource_ = ShownText{};
  Q_EMIT changed();
  task_ = support::ScopedTask<void>(support::spawn(
      tasks_.main,
      [guard = QPointer<WorkspaceFilePreviewModel>(this), read = read_, path = path_]() -> support::Task<void> {
        std::string argument = path;
        FileContent content = co_await read(std::move(argument));
        const bool cancelled = support::isCancelled(co_await support::cancellationState);
        if (cancelled || !guard) co_return;
        // Must run before content is moved below, because loaded points into it. Other results
        // leave shownSource_ empty from the reset.
        if (const auto* loaded = std::get_if<FileContent::Loaded>(&content.value)) {
          guard->shownSource_ = showText(loaded->text, {.marks = ShownMarks::formatCharacters});
        }
        guard->content_ = std::move(content);
        Q_EMIT guard->changed();
      }));
}

QString WorkspaceFilePreviewModel::title() const { return qs(ShownTextRules::markedName(DiffHunkRules::fileName(path_))); }
QList<int> WorkspaceFilePreviewModel::titleMarks() const {
  return shownMarks(ShownTextRules::shownName(DiffHunkRules::fileName(path_)));
}

bool WorkspaceFilePreviewModel::isMarkdownPath(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return false;
  std::string extension(path.substr(dot + 1));
  // Lowers ASCII letters only, so the result does not depend on the locale.
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension == "md" || extension == "markdown";
}

WorkspaceFilePreviewModel::Shown WorkspaceFilePreviewModel::shown() const {
  using C = FileContent;
  // There is no catch-all case, so a new content alternative has to be given a state here before
  // this compiles.
  return std::visit(support::Overloaded{
                        [&](const C::Loaded&) {
                          // showRaw_ matters only for Markdown paths; other loaded files show as
                          // source either way.
                          return isMarkdownPath(path_) && !showRaw_ ? Shown::markdown : Shown::source;
                        },
                        [](const C::RecordedEdits&) { return Shown::unsupported; },
                        [](const C::Loading&) { return Shown::loading; },
                        [](const C::Truncated&) { return Shown::truncated; },
                        [](const C::Unavailable&) { return Shown::unavailable; },
                        [](const C::Unsupported&) { return Shown::unsupported; },
                    },
                    content_.value);
}

QString WorkspaceFilePreviewModel::state() const {
  switch (shown()) {
    case Shown::loading: return QStringLiteral("loading");
    case Shown::markdown: return QStringLiteral("markdown");
    case Shown::source: return QStringLiteral("source");
    case Shown::truncated: return QStringLiteral("truncated");
    case Shown::unavailable: return QStringLiteral("unavailable");
    case Shown::unsupported: return QStringLiteral("unsupported");
  }
  return QStringLiteral("unsupported");
}

// The loaded text without marks, whereas sourceText() returns the drawn form; empty for other
// content.
QString WorkspaceFilePreviewModel::text() const {
  if (const auto* loaded = std::get_if<FileContent::Loaded>(&content_.value)) return qs(loaded->text);
  return {};
}

QString WorkspaceFilePreviewModel::sourceText() const { return qs(shownSource_.text); }

QList<int> WorkspaceFilePreviewModel::sourceMarks() const { return shownMarks(shownSource_); }

QString WorkspaceFilePreviewModel::sourceOf(int start, int end) const {
  const auto* loaded = std::get_if<FileContent::Loaded>(&content_.value);
  if (!loaded) return {};
  // Start and end are UTF-16 offsets into the drawn text, which need not match the file's own
  // offsets. Negative values become 0 first: cast directly, -1 would turn into a huge unsigned
  // number.
  return qs(shownSource_.sourceOfUtf16(loaded->text, static_cast<std::size_t>(std::max(start, 0)),
                                       static_cast<std::size_t>(std::max(end, 0))));
}

// Switches the view of the content already loaded, without reading the file again.
void WorkspaceFilePreviewModel::setShowRaw(bool raw) {
  if (raw == showRaw_) return;
  showRaw_ = raw;
  Q_EMIT changed();
}

// Reads again whatever the current state, and keeps showRaw_.
void WorkspaceFilePreviewModel::retry() { load(); }

}  // namespace varn::ui::conversation
