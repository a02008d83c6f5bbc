/*
 * Suggests a place for the plan file and writes the plan there, turning the outcome into an error
 * text for the view. `saveTo` wraps `write`, which does the file work and reports only success or
 * failure.
 */
#include "ui/conversation/cards/plan_export_model.h"

#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>

#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

PlanExportModel::PlanExportModel(std::string body, bool missingBody, QObject* parent)
    : QObject(parent), export_(surfaces::PlanMarkdownExport::make(std::move(body), missingBody)) {}

QString PlanExportModel::suggestedFileName() const { return qs(surfaces::PlanMarkdownExport::kFilename); }

QUrl PlanExportModel::suggestedFolder() const {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // The documents location can be empty or name a folder that does not exist; both fall back to
  // home.
  const QString folder = !documents.isEmpty() && QDir(documents).exists() ? documents : QDir::homePath();
  return QUrl::fromLocalFile(folder);
}

QUrl PlanExportModel::suggestedFile() const {
  return QUrl::fromLocalFile(QDir(suggestedFolder().toLocalFile()).filePath(suggestedFileName()));
}

bool PlanExportModel::saveTo(const QUrl& file) {
  const bool saved = write(file);
  const QString error = saved ? QString() : keyText("plan.export.failed");
  // A second failure with the same text emits no signal; a success after a failure clears the text
  // and does emit.
  if (error != saveError_) {
    saveError_ = error;
    Q_EMIT saveErrorChanged();
  }
  return saved;
}

bool PlanExportModel::write(const QUrl& file) const {
  if (!export_ || !file.isLocalFile()) return false;
  QSaveFile out(file.toLocalFile());
  if (!out.open(QIODevice::WriteOnly)) return false;
  const std::string& body = export_->body();
  if (out.write(body.data(), static_cast<qint64>(body.size())) != static_cast<qint64>(body.size())) {
    // A short write must not reach `commit`, which would replace the target with a truncated file.
    // Until `commit` succeeds, an existing file at that place keeps its content.
    out.cancelWriting();
    return false;
  }
  return out.commit();
}

}  // namespace varn::ui::conversation
