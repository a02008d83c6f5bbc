#pragma once
// Saving a plan as a Markdown file. Linux has no share sheet: the plan card
// and reader offer a save control that asks for a place with a file dialog
// (the suggested name "Varn Tolm Plan.md") and writes the plan's text there,
// as UTF-8 and unchanged, through a temporary file renamed into place.

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

#include "surfaces/plan_markdown_export.h"

namespace varn::ui::conversation {

class PlanExportModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool shareable READ shareable CONSTANT)
  Q_PROPERTY(QString suggestedFileName READ suggestedFileName CONSTANT)
  // Where the save dialog starts: the user's documents folder (the home
  // folder when there is none), and the suggested name in it.
  Q_PROPERTY(QUrl suggestedFolder READ suggestedFolder CONSTANT)
  Q_PROPERTY(QUrl suggestedFile READ suggestedFile CONSTANT)
  // Why the last save failed, shown under the controls; empty after a save
  // that worked.
  Q_PROPERTY(QString saveError READ saveError NOTIFY saveErrorChanged)

 public:
  PlanExportModel(std::string body, bool missingBody, QObject* parent = nullptr);

  bool shareable() const { return export_.has_value(); }
  QString suggestedFileName() const;
  QUrl suggestedFolder() const;
  QUrl suggestedFile() const;
  QString saveError() const { return saveError_; }

  // Writes the plan to a local file; false (and nothing written) when the
  // plan cannot be saved, the place is not a local file, or writing failed,
  // which `saveError` then says.
  Q_INVOKABLE bool saveTo(const QUrl& file);

 Q_SIGNALS:
  void saveErrorChanged();

 private:
  bool write(const QUrl& file) const;

  std::optional<surfaces::PlanMarkdownExport> export_;
  QString saveError_;
};

}  // namespace varn::ui::conversation
