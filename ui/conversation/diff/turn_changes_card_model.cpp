/*
 * Decides whether a turn's final files or its summed recorded edits are on show and turns that
 * choice into the strings and rows QML reads. Final files win whenever there are any. Recorded
 * edits are summed by a task that comes back to the main executor and stores the sum beside the
 * edits it used, and readers compare those edits with the current ones first. Opening a row only
 * stores a destination in selection_; makeSheet() then builds a sheet from it.
 */
#include "ui/conversation/diff/turn_changes_card_model.h"

#include <QPointer>
#include <QQmlEngine>
#include <QVariantMap>

#include "support/actor.h"
#include "support/text.h"
#include "support/visit.h"
#include "ui/conversation/localized_text.h"
#include "ui/conversation/shown_marks.h"
#include "ui/conversation/shown_text_rules.h"

namespace varn::ui::conversation {

namespace {

using diff::RecordedTurnFileEdits;

struct Totals {
  std::int64_t additions = 0;
  std::int64_t deletions = 0;
  std::int64_t files = 0;
};

// Two files with +3 -1 and +2 -4 give additions 5, deletions 5 and files 2; an empty list gives
// three zeros.
Totals totals(const std::vector<RecordedTurnFileEdits>& files) {
  Totals t;
  for (const RecordedTurnFileEdits& file : files) {
    t.additions += file.additions;
    t.deletions += file.deletions;
  }
  t.files = static_cast<std::int64_t>(files.size());
  return t;
}

}  // namespace

// finalFiles_ is wrapped even when the vector is empty, so readers can dereference it unchecked.
// Summing starts in the body because summarize() reads edits_ and tasks_.
TurnChangesCardModel::TurnChangesCardModel(std::vector<RecordedTurnFileEdits> finalFiles,
                                           std::vector<diff::RecordedTurnFileEdit> edits, const ViewTasks& tasks,
                                           QObject* parent)
    : QObject(parent),
      finalFiles_(std::make_shared<const std::vector<RecordedTurnFileEdits>>(std::move(finalFiles))),
      edits_(std::move(edits)),
      tasks_(tasks) {
  summarize();
}

void TurnChangesCardModel::setEdits(std::vector<diff::RecordedTurnFileEdit> edits) {
  if (edits == edits_) return;
  edits_ = std::move(edits);
  summarize();
  // Signals before the new sum exists: the recorded files disappear until it arrives, unless the
  // new list equals the one summed last.
  Q_EMIT changed();
}

void TurnChangesCardModel::setFinalFiles(std::vector<RecordedTurnFileEdits> finalFiles) {
  if (finalFiles == *finalFiles_) return;
  // Allocates a new vector instead of changing the old one, because open sheets share the old one
  // and go on reading it.
  finalFiles_ = std::make_shared<const std::vector<RecordedTurnFileEdits>>(std::move(finalFiles));
  Q_EMIT changed();
}

void TurnChangesCardModel::summarize() {
  // Without edits there is nothing to sum, and an earlier sum cannot show since its edits differ
  // from the empty list.
  if (edits_.empty()) {
    summary_ = {};
    return;
  }
  // The task works on its own copy of the edits, as edits_ may be replaced while it waits, and
  // holds a QPointer, as the card may be destroyed by then.
  summary_ = support::ScopedTask<void>(support::spawn(
      tasks_.main, [guard = QPointer<TurnChangesCardModel>(this), edits = edits_,
                    background = tasks_.background]() -> support::Task<void> {
        std::vector<RecordedTurnFileEdits> files = co_await support::onExecutor(
            background, [&edits]() -> support::Task<std::vector<RecordedTurnFileEdits>> {
              co_return RecordedTurnFileEdits::summarize(edits);
            });
        // Checked after the await, since cancellation or destruction can happen while the sum
        // runs.
        const bool cancelled = support::isCancelled(co_await support::cancellationState);
        if (cancelled || !guard) co_return;
        // The edits and their sum are stored with no suspension between them, so a reader on the
        // main executor cannot see one without the other.
        guard->summarizedEdits_ = edits;
        guard->recordedFiles_ = std::make_shared<const std::vector<RecordedTurnFileEdits>>(std::move(files));
        Q_EMIT guard->changed();
      }));
}

const std::vector<RecordedTurnFileEdits>& TurnChangesCardModel::visibleRecordedFiles() const {
  // The temporary pointer may go at once: recordedFiles_ or the static empty vector keeps the
  // target alive. The reference is good only until a later sum replaces recordedFiles_.
  return *visibleRecorded();
}

TurnChangesCardModel::Files TurnChangesCardModel::visibleRecorded() const {
  static const Files none = std::make_shared<const std::vector<RecordedTurnFileEdits>>();
  // Compares whole edit lists. After a change from A to B, the files of A are withheld until B's
  // sum is stored.
  return summarizedEdits_ == edits_ ? recordedFiles_ : none;
}

const std::vector<RecordedTurnFileEdits>& TurnChangesCardModel::shownFiles() const {
  return !finalFiles_->empty() ? *finalFiles_ : visibleRecordedFiles();
}

// Also empty while the first sum is still running and there are no final files.
QString TurnChangesCardModel::section() const {
  if (finalSection()) return QStringLiteral("final");
  if (!visibleRecordedFiles().empty()) return QStringLiteral("recorded");
  return {};
}

QString TurnChangesCardModel::summaryText() const {
  if (!finalFiles_->empty()) {
    return qs(LocalizedText{"diffchip.changed_files", {static_cast<std::int64_t>(finalFiles_->size())}}.resolved());
  }
  return keyText("diffviewer.turn_title");
}

QString TurnChangesCardModel::summaryAccessibilityLabel() const {
  const Totals t = totals(shownFiles());
  const char* key = !finalFiles_->empty() ? "diffchip.final_turn_a11y" : "diffchip.turn_a11y";
  // Both keys receive additions, deletions and files in this order, so their texts must number
  // them alike.
  return qs(LocalizedText{key, {t.additions, t.deletions, t.files}}.resolved());
}

QString TurnChangesCardModel::summaryIdentifier() const {
  return !finalFiles_->empty() ? QStringLiteral("conversation.final-turn-diff") : QStringLiteral("conversation.turn-diff");
}

QString TurnChangesCardModel::additionsText() const {
  return QString::fromLatin1("+") + QString::number(totals(shownFiles()).additions);
}
QString TurnChangesCardModel::deletionsText() const {
  return QString::fromLatin1("-") + QString::number(totals(shownFiles()).deletions);
}

QVariantList TurnChangesCardModel::fileRows() const {
  QVariantList rows;
  const auto& files = shownFiles();
  // The cap of three is matched by moreFiles(); change both together.
  for (std::size_t i = 0; i < files.size() && i < 3; ++i) {
    const RecordedTurnFileEdits& file = files[i];
    rows.push_back(QVariantMap{
        {"path", qs(file.path)},
        {"shownPath", qs(ShownTextRules::markedName(file.path))},
        {"shownPathMarks", QVariant::fromValue(shownMarks(ShownTextRules::shownName(file.path)))},
        {"additions", QString::fromLatin1("+") + QString::number(file.additions)},
        {"deletions", QString::fromLatin1("-") + QString::number(file.deletions)},
        {"accessibilityLabel", qs(LocalizedText{"diff.a11y.card", {file.path, file.additions, file.deletions}}.resolved())},
    });
  }
  return rows;
}

int TurnChangesCardModel::moreFiles() const {
  const auto count = static_cast<int>(shownFiles().size());
  // 3 files give 0, 4 give 1 and 10 give 7.
  return count >= 4 ? count - 3 : 0;
}

QString TurnChangesCardModel::moreFilesText() const {
  return qs(LocalizedText{"diffchip.more_files", {std::int64_t{moreFiles()}}}.resolved());
}

void TurnChangesCardModel::toggleFiles() {
  showsFiles_ = !showsFiles_;
  Q_EMIT changed();
}

// Picks the destination by the same test that shownFiles() uses, so the path is later looked up in
// the list its row came from.
void TurnChangesCardModel::openFile(const QString& path) {
  if (!finalFiles_->empty()) {
    selection_ = FinalFile{us(path)};
  } else {
    selection_ = RecordedFile{us(path)};
  }
  Q_EMIT changed();
}

void TurnChangesCardModel::openMore() {
  if (!finalFiles_->empty()) {
    selection_ = FinalFiles{};
  } else {
    selection_ = Recorded{};
  }
  Q_EMIT changed();
}

void TurnChangesCardModel::openRecorded() {
  // Acts only when final files hide a summary that has files; otherwise the selection stays and
  // nothing is signalled.
  if (!offersRecorded()) return;
  selection_ = Recorded{};
  Q_EMIT changed();
}

void TurnChangesCardModel::clearSelection() {
  selection_.reset();
  Q_EMIT changed();
}

// The first matching path wins. The returned pointer shares ownership of the whole vector, so
// holding one file's patches keeps all the files alive.
FileContent TurnChangesCardModel::contentFor(const Files& files, std::string_view path) {
  for (const RecordedTurnFileEdits& file : *files) {
    if (support::canonicalEquals(file.path, path)) {
      // The file's patches, kept alive by the files they belong to.
      std::shared_ptr<const std::vector<std::string>> patches(files, &file.patches);
      return FileContent{FileContent::RecordedEdits{std::move(patches)}};
    }
  }
  return FileContent{FileContent::Unsupported{}};
}

std::pair<DiffViewerSheetModel::Config, DiffViewerSheetModel::Options> TurnChangesCardModel::sheetFor(
    const Destination& destination) const {
  const bool recorded = std::holds_alternative<Recorded>(destination) || std::holds_alternative<RecordedFile>(destination);
  const std::vector<RecordedTurnFileEdits>& files = recorded ? visibleRecordedFiles() : *finalFiles_;
  std::optional<std::string> focus;
  if (const auto* file = std::get_if<FinalFile>(&destination)) focus = file->path;
  if (const auto* file = std::get_if<RecordedFile>(&destination)) focus = file->path;

  DiffViewerSheetModel::Config config;
  for (const RecordedTurnFileEdits& file : files) {
    config.files.push_back({file.path, file.path, std::nullopt, file.additions, file.deletions, false, true});
  }
  DiffViewerSheetModel::Options options;
  // A single file opens expanded alone, all recorded files open expanded together, and the list of
  // all final files opens with none expanded.
  if (focus) {
    options.initiallyExpandedPaths.insert(*focus);
  } else if (recorded) {
    for (const RecordedTurnFileEdits& file : files) options.initiallyExpandedPaths.insert(file.path);
  }
  options.initialFileFocus = focus;
  options.navigationTitle =
      LocalizedText{recorded ? "diffviewer.turn_title" : "diffviewer.final_turn_title", {}}.resolved();
  return {std::move(config), std::move(options)};
}

ContentFor TurnChangesCardModel::contentOf(std::vector<RecordedTurnFileEdits> files, const ViewTasks& tasks) {
  return contentOf(std::make_shared<const std::vector<RecordedTurnFileEdits>>(std::move(files)), tasks);
}

ContentFor TurnChangesCardModel::contentOf(Files files, const ViewTasks& tasks) {
  return [files = std::move(files), background = tasks.background](std::string id) {
    // Each request copies the pointer, so a running lookup stays valid after the content function
    // is gone.
    return support::onExecutor(background, [files, id = std::move(id)]() -> support::Task<FileContent> {
      co_return contentFor(files, id);
    });
  };
}

QObject* TurnChangesCardModel::makeSheet() {
  if (!selection_) return nullptr;
  auto [config, options] = sheetFor(*selection_);
  // The sheet can outlive the card, hence the guarded pointer.
  options.onClose = [guard = QPointer<TurnChangesCardModel>(this)] {
    if (guard) guard->clearSelection();
  };
  // Must agree with the test in sheetFor(): the listed files and the content function have to come
  // from the same vector, or paths would not be found.
  const bool recorded = std::holds_alternative<Recorded>(*selection_) || std::holds_alternative<RecordedFile>(*selection_);
  // The sheet shares the card's files: opening it copies none of their text.
  Files files = recorded ? visibleRecorded() : finalFiles_;
  auto* sheet = new DiffViewerSheetModel(std::move(config), std::move(options), contentOf(std::move(files), tasks_), tasks_);
  // The sheet has no parent; the JavaScript engine collects it once QML stops referring to it.
  QQmlEngine::setObjectOwnership(sheet, QQmlEngine::JavaScriptOwnership);
  return sheet;
}

}  // namespace varn::ui::conversation
