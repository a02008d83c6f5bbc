#pragma once
// The diff viewer sheet: changed files as expandable cards whose diffs load
// on demand, with a two-segment switch to the workspace browser when the
// opener hands over workspace operations; and the content of one expanded
// card (DiffViewerFileContentModel), loaded through the opener's
// `contentFor`, its patches parsed on the background executor.
//
// A card's load is keyed by the sheet's file revision and the card's retry
// counter; a result is kept with the key it was loaded for and counts only
// while that key is current, so a stale result never shows. Collapsing a
// card drops its content model; expanding it loads anew.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "diff/diff_viewer_content.h"
#include "diff/unified_diff_presentation.h"
#include "domain/value_semantics.h"
#include "support/task.h"
#include "support/task_handle.h"
#include "support/uuid.h"
#include "ui/conversation/variant_list_model.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

// The hunks of a parsed patch as `DiffHunkView.qml` draws them: title,
// context, counts, gutter width and one map per row.
QVariantList diffHunkItems(const diff::UnifiedDiffPresentation& presentation, bool differentiateWithoutColor);

using FileContent = diff::DiffViewerSheet::FileContent;
using WorkspaceFiles = diff::DiffViewerSheet::WorkspaceFiles;
using ContentFor = std::function<support::Task<FileContent>(std::string id)>;

class DiffViewerFileContentModel : public QObject {
  Q_OBJECT
  // "loading", "truncated", "unsupported", "unavailable" or "patches".
  Q_PROPERTY(QString state READ state NOTIFY changed)
  Q_PROPERTY(QString noteText READ noteText NOTIFY changed)
  // Per patch text: {divider, metadata (text, may be empty), parsed, hunks
  // [{title, context, hasContext, additions, deletions, gutter, rows [{number,
  // text, label, kind}]}], raw [{text, kind}]}.
  Q_PROPERTY(QVariantList patches READ patches NOTIFY changed)

 public:
  using Load = std::function<support::Task<FileContent>()>;
  DiffViewerFileContentModel(std::optional<support::Uuid> revision, Load load, const ViewTasks& tasks,
                             bool differentiateWithoutColor, QObject* parent = nullptr);

  QString state() const;
  QString noteText() const;
  QVariantList patches() const { return counted() ? patches_ : QVariantList(); }

  // The retry button of the unavailable note.
  Q_INVOKABLE void retry();
  // The sheet's revision changed: every open card loads again.
  void setRevision(std::optional<support::Uuid> revision);

  struct Request {
    std::optional<support::Uuid> revision;
    std::int64_t retry = 0;
    friend bool operator==(const Request&, const Request&) = default;
  };
  Request request() const { return Request{revision_, retry_}; }
  // The loaded content, when its request is the current one.
  std::optional<FileContent> content() const;

 Q_SIGNALS:
  void changed();

 private:
  bool counted() const { return result_ && result_->request == request(); }
  void start();

  struct Result {
    Request request;
    FileContent content;
  };
  std::optional<support::Uuid> revision_;
  std::int64_t retry_ = 0;
  Load load_;
  ViewTasks tasks_;
  bool differentiateWithoutColor_;
  std::optional<Result> result_;
  QVariantList patches_;
  support::ScopedTask<void> task_;
};

class DiffViewerSheetModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(bool showsSegments READ showsSegments NOTIFY changed)
  Q_PROPERTY(bool showsWorkspace READ showsWorkspace NOTIFY changed)
  Q_PROPERTY(bool showsWorkspaceList READ showsWorkspaceList NOTIFY changed)
  Q_PROPERTY(bool transitioning READ transitioning NOTIFY changed)
  Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
  // {rowID, path, fileName, renameName, additions, deletions, binary, viewable,
  // expanded, rotated, accessibilityLabel} per file, in order.
  Q_PROPERTY(QVariantList files READ files NOTIFY changed)
  // The same rows as a list model, whose rows change in place.
  Q_PROPERTY(QObject* fileModel READ fileModel CONSTANT)
  Q_PROPERTY(QString initialFileFocus READ initialFileFocus CONSTANT)
  // Changes when the workspace's availability or connection does: the views
  // below the sheet are rebuilt with fresh state.
  Q_PROPERTY(QString workspaceIdentity READ workspaceIdentity NOTIFY changed)
  Q_PROPERTY(QString workspaceQuery READ workspaceQuery WRITE setWorkspaceQuery NOTIFY changed)

 public:
  struct FileRow {
    std::string id;
    std::string path;
    std::optional<std::string> renameFrom;
    std::optional<std::int64_t> additions;
    std::optional<std::int64_t> deletions;
    bool isBinary = false;
    bool viewable = true;
    friend bool operator==(const FileRow&, const FileRow&) = default;
  };
  struct Config {
    std::string title;
    std::vector<FileRow> files;
    friend bool operator==(const Config&, const Config&) = default;
  };
  struct Options {
    domain::TextSet initiallyExpandedPaths;
    std::optional<std::string> initialFileFocus;
    std::optional<support::Uuid> fileRevision;
    std::optional<WorkspaceFiles> workspace;
    bool startsInWorkspace = false;
    std::optional<std::string> navigationTitle;
    std::optional<std::string> emptyMessage;
    std::function<void()> onClose;
  };

  // The sheet of changed files.
  DiffViewerSheetModel(Config config, Options options, ContentFor contentFor, const ViewTasks& tasks,
                       QObject* parent = nullptr);
  // The workspace browser alone.
  static std::unique_ptr<DiffViewerSheetModel> workspaceOnly(WorkspaceFiles workspace, std::function<void()> onClose,
                                                             const ViewTasks& tasks);

  QString title() const;
  bool showsSegments() const { return options_.workspace.has_value() && includesModifiedFiles_; }
  bool showsWorkspace() const { return showsWorkspace_; }
  bool showsWorkspaceList() const { return options_.workspace && (showsWorkspace_ || !includesModifiedFiles_); }
  bool transitioning() const { return segmentTransition_.has_value(); }
  QString emptyText() const;
  QVariantList files() const;
  QObject* fileModel() const { return fileModel_; }
  QString initialFileFocus() const { return qs(options_.initialFileFocus.value_or(std::string())); }
  QString workspaceIdentity() const;
  QString workspaceQuery() const { return qs(workspaceQuery_); }
  void setWorkspaceQuery(const QString& query);
  const domain::TextSet& expandedPaths() const { return expandedPaths_; }
  const std::optional<WorkspaceFiles>& workspace() const { return options_.workspace; }
  void setFileRevision(std::optional<support::Uuid> revision);
  // The segment switch's fill, light or dark, standard or increased contrast
  // (the QML reads ConversationStyle.segmentFill).
  bool reduceMotion = false;
  bool differentiateWithoutColor = false;

  Q_INVOKABLE void toggle(const QString& id);
  Q_INVOKABLE void selectSegment(bool workspace);
  // The content of an expanded card, owned by the caller (QML).
  Q_INVOKABLE QObject* makeContent(const QString& id);
  // The workspace's file list, owned by the caller (QML); none without a workspace.
  Q_INVOKABLE QObject* makeWorkspaceList(const QString& languageTag);
  Q_INVOKABLE void close();

 Q_SIGNALS:
  void changed();

 private:
  Config config_;
  Options options_;
  ContentFor contentFor_;
  ViewTasks tasks_;
  bool includesModifiedFiles_ = true;
  domain::TextSet expandedPaths_;
  bool showsWorkspace_ = false;
  std::optional<support::Uuid> segmentTransition_;
  std::string workspaceQuery_;
  support::ScopedTask<void> transitionTask_;
  std::vector<QPointer<DiffViewerFileContentModel>> contents_;
  VariantListModel* fileModel_;
};

}  // namespace varn::ui::conversation
