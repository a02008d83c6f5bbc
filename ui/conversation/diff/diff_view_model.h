#pragma once
// The diff view of one file edit: a collapsible card with the file's name and
// counts that opens into a unified listing with inline highlights, or, for a
// created file, the created style with the new text as a code block.
//
// What it shows is computed once on the background executor with a stop
// token (the line diff is bounded; past the bounds the card says the edit is
// too large) and applied on the interface thread only while the model
// lives. The only interaction is the header's toggle.

#include <QAbstractListModel>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diff/diff_view.h"
#include "domain/file_part.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

// The listing's rows, for a view that makes only those in sight (LazyRows):
// each row's kind ("context", "removed", "added") and its drawn line cut
// around its highlight (before, highlight, after).
class DiffListingRowsModel : public QAbstractListModel {
  Q_OBJECT

 public:
  struct Row {
    diff::DiffView::UnifiedDiffRow::Kind kind = diff::DiffView::UnifiedDiffRow::Kind::context;
    std::string before;
    std::string highlight;
    std::string after;
  };
  // `kind` is the row's name for the tests; `added` and `removed` say it as
  // the delegate draws it.
  enum Role { KindRole = Qt::UserRole + 1, BeforeRole, HighlightRole, AfterRole, AddedRole, RemovedRole };

  using QAbstractListModel::QAbstractListModel;
  void set(std::vector<Row> rows);
  const std::vector<Row>& rows() const { return rows_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  std::vector<Row> rows_;
};

class DiffViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool showsCreation READ showsCreation CONSTANT)
  Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY expandedChanged)
  Q_PROPERTY(QString path READ path CONSTANT)
  Q_PROPERTY(QString basename READ basename CONSTANT)
  Q_PROPERTY(QList<int> basenameMarks READ basenameMarks CONSTANT)
  Q_PROPERTY(bool ready READ ready NOTIFY presentationChanged)
  // "tooLarge", "creation", "listing", "expandNote", or "" while computing.
  Q_PROPERTY(QString content READ content NOTIFY presentationChanged)
  // The same as finished values: the new file's text or the listing shows.
  Q_PROPERTY(bool showsCreatedText READ showsCreatedText NOTIFY presentationChanged)
  Q_PROPERTY(bool showsListing READ showsListing NOTIFY presentationChanged)
  Q_PROPERTY(QString createdText READ createdText CONSTANT)
  Q_PROPERTY(bool showsStats READ showsStats NOTIFY presentationChanged)
  Q_PROPERTY(bool showsAdditions READ showsAdditions NOTIFY presentationChanged)
  Q_PROPERTY(bool showsDeletions READ showsDeletions NOTIFY presentationChanged)
  Q_PROPERTY(QString additionsText READ additionsText NOTIFY presentationChanged)
  Q_PROPERTY(QString deletionsText READ deletionsText NOTIFY presentationChanged)
  // The listing's rows (DiffListingRowsModel), and the drawn line with the
  // most characters, which the listing measures for its width.
  Q_PROPERTY(QObject* rowModel READ rowModel CONSTANT)
  Q_PROPERTY(QString widestLine READ widestLine NOTIFY presentationChanged)
  Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel NOTIFY presentationChanged)
  Q_PROPERTY(QString accessibilityHint READ accessibilityHint NOTIFY expandedChanged)
  Q_PROPERTY(QString prefixText READ prefixText CONSTANT)
  // The created style's header: the prefix, then the file's name with its marks.
  Q_PROPERTY(QString createdTitle READ createdTitle CONSTANT)
  Q_PROPERTY(QList<int> createdTitleMarks READ createdTitleMarks CONSTANT)
  Q_PROPERTY(QString noteText READ noteText NOTIFY presentationChanged)

 public:
  // A file edit of a message: the created style when it qualifies, collapsed.
  static std::unique_ptr<DiffViewModel> forTimelinePart(domain::FileEditPart part, const ViewTasks& tasks);
  // A tool call's file patch: the standard card, expanded as asked.
  static std::unique_ptr<DiffViewModel> forPart(domain::FileEditPart part, bool initiallyExpanded,
                                                const ViewTasks& tasks);
  ~DiffViewModel() override;

  bool showsCreation() const { return showsCreation_; }
  bool expanded() const { return expanded_; }
  void setExpanded(bool expanded);
  Q_INVOKABLE void toggle() { setExpanded(!expanded_); }
  QString path() const;
  QString basename() const;
  QList<int> basenameMarks() const;
  bool ready() const { return presentation_.has_value(); }
  QString content() const;
  bool showsCreatedText() const { return presentation_ && presentation_->content == diff::DiffView::Content::creation; }
  bool showsListing() const { return presentation_ && presentation_->content == diff::DiffView::Content::listing; }
  QString createdText() const;
  bool showsStats() const;
  bool showsAdditions() const;
  bool showsDeletions() const;
  QString additionsText() const;
  QString deletionsText() const;
  QObject* rowModel() const { return rowModel_; }
  const DiffListingRowsModel& listingRows() const { return *rowModel_; }
  QString widestLine() const { return widestLine_; }
  QString accessibilityLabel() const;
  QString accessibilityHint() const;
  QString prefixText() const;
  QString createdTitle() const;
  QList<int> createdTitleMarks() const;
  QString noteText() const;

  const std::optional<diff::DiffView::Presentation>& presentation() const { return presentation_; }

 Q_SIGNALS:
  void expandedChanged();
  void presentationChanged();

 private:
  DiffViewModel(domain::FileEditPart part, bool showsCreation, bool expanded, const ViewTasks& tasks);
  void apply(diff::DiffView::Presentation presentation, std::vector<DiffListingRowsModel::Row> rows,
             std::string widestLine);

  struct Work;
  domain::FileEditPart part_;
  bool showsCreation_;
  bool expanded_;
  std::optional<diff::DiffView::Presentation> presentation_;
  DiffListingRowsModel* rowModel_;
  QString widestLine_;
  std::shared_ptr<Work> work_;
};

}  // namespace varn::ui::conversation
