#pragma once
// The card that closes a settled turn: the turn's final files (split from
// the host's whole patch) or, without them, its recorded edits summed per
// file; a foldable list of at most three files and a "more" row; and the diff
// viewer sheet opened on one file or on all of them.
//
// The recorded edits are summed on the background executor whenever they
// change; a summary is kept with the edit list it was made from and shows
// only while that list is the current one.

#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "diff/recorded_turn_file_edits.h"
#include "support/task_handle.h"
#include "ui/conversation/diff/diff_viewer_sheet_model.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

class TurnChangesCardModel : public QObject {
  Q_OBJECT
  // "final", "recorded" or "" when neither section shows.
  Q_PROPERTY(QString section READ section NOTIFY changed)
  // The same as a finished value: the final section shows, with its ground,
  // its counts and the primary ink.
  Q_PROPERTY(bool finalSection READ finalSection NOTIFY changed)
  Q_PROPERTY(bool showsFiles READ showsFiles NOTIFY changed)
  Q_PROPERTY(QString summaryText READ summaryText NOTIFY changed)
  Q_PROPERTY(QString summaryAccessibilityLabel READ summaryAccessibilityLabel NOTIFY changed)
  Q_PROPERTY(QString summaryIdentifier READ summaryIdentifier NOTIFY changed)
  Q_PROPERTY(QString additionsText READ additionsText NOTIFY changed)
  Q_PROPERTY(QString deletionsText READ deletionsText NOTIFY changed)
  // {path, additions, deletions, accessibilityLabel} for the first three files.
  Q_PROPERTY(QVariantList fileRows READ fileRows NOTIFY changed)
  Q_PROPERTY(int moreFiles READ moreFiles NOTIFY changed)
  Q_PROPERTY(QString moreFilesText READ moreFilesText NOTIFY changed)
  Q_PROPERTY(bool offersRecorded READ offersRecorded NOTIFY changed)
  Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY changed)

 public:
  // Where the sheet opens.
  struct FinalFile {
    std::string path;
  };
  struct FinalFiles {};
  struct Recorded {};
  struct RecordedFile {
    std::string path;
  };
  using Destination = std::variant<FinalFile, FinalFiles, Recorded, RecordedFile>;

  TurnChangesCardModel(std::vector<diff::RecordedTurnFileEdits> finalFiles,
                       std::vector<diff::RecordedTurnFileEdit> edits, const ViewTasks& tasks,
                       QObject* parent = nullptr);

  // The row's recorded edits changed: they are summed again.
  void setEdits(std::vector<diff::RecordedTurnFileEdit> edits);
  // The turn's diff was read (or forgotten): its final files replace the
  // recorded ones while there are any.
  void setFinalFiles(std::vector<diff::RecordedTurnFileEdits> finalFiles);
  // The recorded files shown: the summary of the current edits, or none yet.
  const std::vector<diff::RecordedTurnFileEdits>& visibleRecordedFiles() const;

  QString section() const;
  bool finalSection() const { return !finalFiles_->empty(); }
  bool showsFiles() const { return showsFiles_; }
  QString summaryText() const;
  QString summaryAccessibilityLabel() const;
  QString summaryIdentifier() const;
  QString additionsText() const;
  QString deletionsText() const;
  QVariantList fileRows() const;
  int moreFiles() const;
  QString moreFilesText() const;
  bool offersRecorded() const { return !finalFiles_->empty() && !visibleRecordedFiles().empty(); }
  bool hasSelection() const { return selection_.has_value(); }

  Q_INVOKABLE void toggleFiles();
  Q_INVOKABLE void openFile(const QString& path);
  Q_INVOKABLE void openMore();
  Q_INVOKABLE void openRecorded();
  // The sheet of the selection, owned by the caller (QML); its close clears
  // the selection.
  Q_INVOKABLE QObject* makeSheet();
  Q_INVOKABLE void clearSelection();

  const std::optional<Destination>& selection() const { return selection_; }
  // The sheet's configuration and options for a destination.
  std::pair<DiffViewerSheetModel::Config, DiffViewerSheetModel::Options> sheetFor(const Destination& destination) const;
  // A turn's files, shared by the card and the sheets opened on them.
  using Files = std::shared_ptr<const std::vector<diff::RecordedTurnFileEdits>>;
  // What the sheet shows for a path: the file's patches, shared with
  // `files` (none of their text copied), or unsupported.
  static FileContent contentFor(const Files& files, std::string_view path);
  // The sheet's content function over `files`: a card's file is looked up
  // on the background executor, not on the GUI thread.
  static ContentFor contentOf(Files files, const ViewTasks& tasks);
  static ContentFor contentOf(std::vector<diff::RecordedTurnFileEdits> files, const ViewTasks& tasks);

 Q_SIGNALS:
  void changed();

 private:
  const std::vector<diff::RecordedTurnFileEdits>& shownFiles() const;
  Files visibleRecorded() const;
  void summarize();

  Files finalFiles_;  // never null
  std::vector<diff::RecordedTurnFileEdit> edits_;
  std::vector<diff::RecordedTurnFileEdit> summarizedEdits_;
  Files recordedFiles_ = std::make_shared<const std::vector<diff::RecordedTurnFileEdits>>();
  bool showsFiles_ = true;
  std::optional<Destination> selection_;
  ViewTasks tasks_;
  support::ScopedTask<void> summary_;
};

}  // namespace varn::ui::conversation
