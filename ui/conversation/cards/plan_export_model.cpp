#include "ui/conversation/cards/plan_export_model.h"

#include <QSaveFile>

#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

PlanExportModel::PlanExportModel(std::string body, bool missingBody, QObject* parent)
    : QObject(parent), export_(surfaces::PlanMarkdownExport::make(std::move(body), missingBody)) {}

QString PlanExportModel::suggestedFileName() const { return qs(surfaces::PlanMarkdownExport::kFilename); }

bool PlanExportModel::saveTo(const QUrl& file) const {
  if (!export_ || !file.isLocalFile()) return false;
  QSaveFile out(file.toLocalFile());
  if (!out.open(QIODevice::WriteOnly)) return false;
  const std::string& body = export_->body();
  if (out.write(body.data(), static_cast<qint64>(body.size())) != static_cast<qint64>(body.size())) {
    out.cancelWriting();
    return false;
  }
  return out.commit();
}

}  // namespace varn::ui::conversation
