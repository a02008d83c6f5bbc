#include "ui/conversation/diff/diff_viewer_sheet_model.h"

#include <QQmlEngine>
#include <QVariantMap>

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

const char* rowKind(Presentation::Row::Kind kind) {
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
const char* rawKind(std::string_view line) {
  if (line.starts_with('+')) return "added";
  if (line.starts_with('-')) return "removed";
  return "context";
}

QVariantList rawLines(std::string_view text) {
  QVariantList lines;
  for (const std::string_view line : support::splitOn(text, '\n')) {
    lines.push_back(QVariantMap{{"text", qs(line)}, {"kind", QLatin1String(rawKind(line))}});
  }
  return lines;
}

QVariantList patchItems(const std::vector<std::string>& texts, const std::vector<std::optional<Presentation>>& parsed,
                        bool differentiateWithoutColor) {
  QVariantList items;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    QVariantMap item{{"divider", i > 0}, {"parsed", parsed[i].has_value()}};
    if (!parsed[i]) {
      item.insert("raw", rawLines(texts[i]));
      items.push_back(item);
      continue;
    }
    std::string metadata;
    for (const std::string& line : parsed[i]->metadata) metadata += (metadata.empty() ? "" : "\n") + line;
    item.insert("metadata", qs(metadata));
    item.insert("metadataLines", metadata.empty() ? QVariantList() : rawLines(metadata));
    item.insert("hunks", diffHunkItems(*parsed[i], differentiateWithoutColor));
    items.push_back(item);
  }
  return items;
}

}  // namespace

QVariantList diffHunkItems(const diff::UnifiedDiffPresentation& presentation, bool differentiateWithoutColor) {
  constexpr double codeSize = 13;
  constexpr double minimumGutter = 28;
  QVariantList hunks;
  for (const Presentation::Hunk& hunk : presentation.hunks) {
    QVariantList rows;
    for (const Presentation::Row& row : hunk.rows) {
      rows.push_back(QVariantMap{{"number", row.number ? QString::number(*row.number) : QString()},
                                 {"hasNumber", row.number.has_value()},
                                 {"text", qs(DiffHunkRules::displayedText(row, differentiateWithoutColor))},
                                 {"label", qs(row.text)},
                                 {"kind", QLatin1String(rowKind(row.kind))}});
    }
    hunks.push_back(QVariantMap{{"title", qs(DiffHunkRules::rangeTitle(hunk).resolved())},
                                {"context", qs(hunk.context.value_or(std::string()))},
                                {"hasContext", hunk.context.has_value()},
                                {"additions", QString::fromLatin1("+") + QString::number(hunk.additions)},
                                {"deletions", QString::fromLatin1("-") + QString::number(hunk.deletions)},
                                {"gutter", DiffHunkRules::gutterWidth(hunk, codeSize, minimumGutter)},
                                {"rows", rows}});
  }
  return hunks;
}

// --- one card's content ---------------------------------------------------------

DiffViewerFileContentModel::DiffViewerFileContentModel(std::optional<support::Uuid> revision, Load load,
                                                       const ViewTasks& tasks, bool differentiateWithoutColor,
                                                       QObject* parent)
    : QObject(parent),
      revision_(revision),
      load_(std::move(load)),
      tasks_(tasks),
      differentiateWithoutColor_(differentiateWithoutColor) {
  start();
}

void DiffViewerFileContentModel::start() {
  task_ = support::ScopedTask<void>(support::spawn(
      tasks_.main, [guard = QPointer<DiffViewerFileContentModel>(this), load = load_, request = request(),
                    background = tasks_.background, differentiate = differentiateWithoutColor_]() -> support::Task<void> {
        FileContent content = co_await load();
        const bool cancelledAfterLoad = support::isCancelled(co_await support::cancellationState);
        if (cancelledAfterLoad || !guard) co_return;
        const std::vector<std::string> texts = content.patchTexts();
        std::vector<std::optional<Presentation>> parsed = co_await support::onExecutor(
            background, [&texts]() -> support::Task<std::vector<std::optional<Presentation>>> {
              std::vector<std::optional<Presentation>> out;
              out.reserve(texts.size());
              for (const std::string& text : texts) out.push_back(Presentation::parse(text));
              co_return out;
            });
        const bool cancelledAfterParse = support::isCancelled(co_await support::cancellationState);
        if (cancelledAfterParse || !guard) co_return;
        guard->patches_ = patchItems(texts, parsed, differentiate);
        guard->result_ = Result{request, std::move(content)};
        Q_EMIT guard->changed();
      }));
}

std::optional<FileContent> DiffViewerFileContentModel::content() const {
  if (!counted()) return std::nullopt;
  return result_->content;
}

QString DiffViewerFileContentModel::state() const {
  if (!counted()) return QStringLiteral("loading");
  using C = FileContent;
  return std::visit(support::Overloaded{
                        [](const C::Loaded&) { return QStringLiteral("patches"); },
                        [](const C::RecordedEdits&) { return QStringLiteral("patches"); },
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

// --- the sheet -------------------------------------------------------------------

DiffViewerSheetModel::DiffViewerSheetModel(Config config, Options options, ContentFor contentFor,
                                           const ViewTasks& tasks, QObject* parent)
    : QObject(parent),
      config_(std::move(config)),
      options_(std::move(options)),
      contentFor_(std::move(contentFor)),
      tasks_(tasks),
      expandedPaths_(options_.initiallyExpandedPaths),
      showsWorkspace_(options_.workspace && options_.startsInWorkspace),
      fileModel_(new VariantListModel(this)) {
  fileModel_->set(files());
  connect(this, &DiffViewerSheetModel::changed, this, [this] { fileModel_->set(files()); });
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

QVariantList DiffViewerSheetModel::files() const {
  QVariantList list;
  for (const FileRow& row : config_.files) {
    const bool member = expandedPaths_.contains(row.id);
    const std::int64_t additions = row.additions.value_or(0);
    const std::int64_t deletions = row.deletions.value_or(0);
    list.push_back(QVariantMap{
        {"rowID", qs(row.id)},
        {"path", qs(row.path)},
        {"fileName", qs(DiffHunkRules::fileName(row.path))},
        {"renameName", row.renameFrom ? qs(DiffHunkRules::fileName(*row.renameFrom)) : QString()},
        {"additions", additions >= 1 ? QString::fromLatin1("+") + QString::number(additions) : QString()},
        {"deletions", deletions >= 1 ? QString::fromLatin1("-") + QString::number(deletions) : QString()},
        {"binary", row.isBinary},
        {"viewable", row.viewable},
        {"expanded", row.viewable && member},
        {"rotated", member},  // the chevron follows membership alone
        {"accessibilityLabel", qs(LocalizedText{"diff.a11y.card", {row.path, additions, deletions}}.resolved())},
    });
  }
  return list;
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
  for (const QPointer<DiffViewerFileContentModel>& content : contents_) {
    if (content) content->setRevision(revision);
  }
}

void DiffViewerSheetModel::toggle(const QString& qid) {
  const std::string id = us(qid);
  const auto row = std::find_if(config_.files.begin(), config_.files.end(), [&](const FileRow& r) { return r.id == id; });
  if (row == config_.files.end() || !row->viewable) return;
  if (!expandedPaths_.erase(id)) expandedPaths_.insert(id);
  Q_EMIT changed();
}

void DiffViewerSheetModel::selectSegment(bool workspace) {
  if (!options_.workspace || workspace == showsWorkspace_) return;
  segmentTransition_ = reduceMotion ? std::nullopt : std::optional(support::Uuid::random());
  showsWorkspace_ = workspace;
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

QObject* DiffViewerSheetModel::makeContent(const QString& qid) {
  const std::string id = us(qid);
  auto* content = new DiffViewerFileContentModel(
      options_.fileRevision, [contentFor = contentFor_, id]() { return contentFor(id); }, tasks_,
      differentiateWithoutColor);
  QQmlEngine::setObjectOwnership(content, QQmlEngine::JavaScriptOwnership);
  std::erase_if(contents_, [](const QPointer<DiffViewerFileContentModel>& p) { return p.isNull(); });
  contents_.emplace_back(content);
  return content;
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
