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
// card drops its content model; expanding it loads anew. Patches past the
// viewer's bounds (diff::DiffViewerSheet::isTooLarge) show the too-large
// note; the others are parsed once, and the sheet's list (one row model
// for every card, DiffViewerRowsModel) makes only the rows near its viewport.

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "diff/diff_viewer_content.h"
#include "diff/unified_diff_presentation.h"
#include "domain/value_semantics.h"
#include "support/task.h"
#include "support/task_handle.h"
#include "support/uuid.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

// The hunks of a parsed patch as `DiffHunkView.qml` draws them: title,
// context, counts, gutter width and one map per row (its text, and the text
// marked "+ " or "- " for when colour must not carry the meaning).
QVariantList diffHunkItems(const diff::UnifiedDiffPresentation& presentation);

using FileContent = diff::DiffViewerSheet::FileContent;
using WorkspaceFiles = diff::DiffViewerSheet::WorkspaceFiles;
using ContentFor = std::function<support::Task<FileContent>(std::string id)>;

// What one card's content shows, made ready on the background executor: per
// patch text its parse, the lines shown raw (a parsed patch's metadata, or a
// text that does not parse), and the widest line of each sideways scroll
// group (the raw lines, each hunk) in characters.
struct PreparedFilePatches {
  struct Patch {
    std::optional<diff::UnifiedDiffPresentation> presentation;
    std::string raw;                                         // the metadata joined, or the whole text
    std::vector<std::pair<std::size_t, std::size_t>> lines;  // offset and length in `raw`
    int rawColumns = 0;
    std::vector<int> hunkColumns;     // per hunk
    std::vector<double> hunkGutters;  // per hunk, unscaled
  };
  std::vector<Patch> patches;
  bool tooLarge = false;  // past the viewer's bounds: the card says so instead

  // The patches of `content`, its case kept: its texts move in when the
  // content holds them alone, and shared ones are read where they are.
  static PreparedFilePatches of(FileContent& content);
};

class DiffViewerFileContentModel : public QObject {
  Q_OBJECT
  // "loading", "truncated", "unsupported", "unavailable" or "patches".
  Q_PROPERTY(QString state READ state NOTIFY changed)
  Q_PROPERTY(QString noteText READ noteText NOTIFY changed)

 public:
  using Load = std::function<support::Task<FileContent>()>;
  DiffViewerFileContentModel(std::optional<support::Uuid> revision, Load load, const ViewTasks& tasks,
                             QObject* parent = nullptr);

  QString state() const;
  QString noteText() const;
  // The patches shown, while the state is "patches".
  const PreparedFilePatches* prepared() const;

  // The retry button of the unavailable note.
  Q_INVOKABLE void retry();
  // The sheet's revision changed: every open card loads again.
  void setRevision(std::optional<support::Uuid> revision);

  // A hunk's rows show (each starts shown); a hunk of the patch shown.
  bool hunkExpanded(int patch, int hunk) const;
  void toggleHunk(int patch, int hunk);

  struct Request {
    std::optional<support::Uuid> revision;
    std::int64_t retry = 0;
    friend bool operator==(const Request&, const Request&) = default;
  };
  Request request() const { return Request{revision_, retry_}; }

 Q_SIGNALS:
  void changed();

 private:
  bool counted() const { return result_ && result_->request == request(); }
  void start();

  struct Result {
    Request request;
    FileContent content;  // its case; the texts went into `prepared`
    std::shared_ptr<const PreparedFilePatches> prepared;
    std::vector<std::vector<char>> collapsed;  // per patch and hunk
  };
  std::optional<support::Uuid> revision_;
  std::int64_t retry_ = 0;
  Load load_;
  ViewTasks tasks_;
  std::optional<Result> result_;
  support::ScopedTask<void> task_;
};

class DiffViewerSheetModel;

// Every row the sheet's list draws, in order: the empty note, then per file
// its card's header and, while the card is open, its content: a spinner, a
// note and a retry button, or per patch text a divider, the lines shown raw,
// and per hunk its header and its code rows. The list makes delegates for
// the rows near its viewport only; a card that opens, loads or folds a hunk
// inserts and removes only the rows that came or went.
//
// The rows of a sideways scroll group (a hunk's code rows, a patch's raw
// lines) scroll together: `scrollGroup` moves all of them, `noteWidth`
// widens the group to a made row's width.
class DiffViewerRowsModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

 public:
  enum Role {
    KindRole = Qt::UserRole + 1,
    RowIDRole,
    GapRole,
    CardEndRole,
    PathRole,
    FileNameRole,
    RenameNameRole,
    AdditionsRole,
    DeletionsRole,
    BinaryRole,
    ViewableRole,
    ExpandedRole,
    RotatedRole,
    AccessibilityLabelRole,
    TextRole,
    MarkedTextRole,
    LabelRole,
    LineKindRole,
    NumberRole,
    HasNumberRole,
    GutterRole,
    PaddedRole,
    TitleRole,
    ContextRole,
    HasContextRole,
    HunkExpandedRole,
    GroupColumnsRole,
    GroupWidthRole,
    ScrollXRole,
    // The row's kinds as its delegate draws them, so that it compares no
    // names (`kind` and `lineKind` stay for the tests): which of its
    // content's rows a content row is, and a line's colour.
    SpinnerRole,
    NoteRole,
    RetryRole,
    DividerRole,
    AddedRole,
    RemovedRole,
    // The marks of a file card's name and former name (shown_marks.h).
    FileNameMarksRole,
    RenameNameMarksRole,
  };

  explicit DiffViewerRowsModel(DiffViewerSheetModel& sheet);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // A code row's line: all its painted row shows, read at once (the
  // sheet's code rows read it so, not role by role); nothing for another
  // row.
  struct CodeLine {
    bool added = false;
    bool removed = false;
    bool hasNumber = false;
    QString number, text, markedText, label;
    double gutter = 0;  // unscaled
    int groupColumns = 0;
  };
  std::optional<CodeLine> codeLine(int row) const;
  // Where the sideways scroll group of a row stands: its widest row
  // measured so far and its scroll.
  struct GroupPlace {
    double width = 0;
    double scrollX = 0;
  };
  GroupPlace groupPlace(int row) const;

  // The row of the card with `id`'s header; -1 when none.
  Q_INVOKABLE int fileRow(const QString& id) const;
  // A hunk header's tap; the retry button of an unavailable note.
  Q_INVOKABLE void toggleHunk(int row);
  Q_INVOKABLE void retry(int row);
  Q_INVOKABLE void scrollGroup(int row, qreal x);
  Q_INVOKABLE void noteWidth(int row, qreal width);

  // The rows of every card again, keeping those that stay.
  void rebuild();

 Q_SIGNALS:
  void countChanged();

 private:
  enum class Kind : std::uint8_t { empty, file, spinner, note, retry, divider, raw, hunk, code };
  struct Row {
    Kind kind = Kind::empty;
    int file = -1;
    int patch = -1;
    int hunk = -1;
    int line = -1;
    friend bool operator==(const Row&, const Row&) = default;
  };
  // A sideways scroll group's rows and where it stands.
  struct Group {
    int first = 0;
    int last = 0;  // exclusive
    qreal scrollX = 0;
    qreal width = 0;
  };
  using GroupKey = std::tuple<int, int, int>;  // file, patch, hunk (-1 for the raw lines)

  // The rows are kept as runs: a patch's raw lines, or a hunk's code rows,
  // are one run whose rows count `line` on from its first, so building the
  // rows and finding what changed costs per run, not per line (a hunk may
  // have a hundred thousand). Every other row is a run of one.
  struct Run {
    Row first;
    int count = 1;
  };
  void appendRunsOfFile(int file, std::vector<Run>& runs) const;
  void replaceRows(std::vector<Run> next);
  void setRuns(std::vector<Run> runs);
  // The row at `row`, 0 <= row < rowCount().
  Row rowAt(int row) const;
  const PreparedFilePatches::Patch* patchOf(const Row& row) const;
  Group* groupOf(int row);
  const Group* groupOf(int row) const;
  static GroupKey keyOf(const Row& row) { return {row.file, row.patch, row.kind == Kind::code || row.kind == Kind::hunk ? row.hunk : -1}; }

  DiffViewerSheetModel& sheet_;
  std::vector<Run> runs_;
  std::vector<int> starts_;  // each run's first row
  int count_ = 0;
  std::map<GroupKey, Group> groups_;
};

class DiffViewerSheetModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(bool showsSegments READ showsSegments NOTIFY changed)
  Q_PROPERTY(bool showsWorkspace READ showsWorkspace NOTIFY changed)
  Q_PROPERTY(bool showsWorkspaceList READ showsWorkspaceList NOTIFY changed)
  Q_PROPERTY(bool transitioning READ transitioning NOTIFY changed)
  Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
  // Every row of the modified files' list (DiffViewerRowsModel).
  Q_PROPERTY(QObject* rowModel READ rowModel CONSTANT)
  // The environment's reduce motion, as the view hands it down: a segment
  // switch then shows no transition look.
  Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY changed)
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
  QObject* rowModel() const { return rows_; }
  DiffViewerRowsModel& rows() const { return *rows_; }
  QString initialFileFocus() const { return qs(options_.initialFileFocus.value_or(std::string())); }
  QString workspaceIdentity() const;
  QString workspaceQuery() const { return qs(workspaceQuery_); }
  void setWorkspaceQuery(const QString& query);
  const domain::TextSet& expandedPaths() const { return expandedPaths_; }
  const std::optional<WorkspaceFiles>& workspace() const { return options_.workspace; }
  void setFileRevision(std::optional<support::Uuid> revision);
  bool reduceMotion() const { return reduceMotion_; }
  void setReduceMotion(bool on);
  // The content of an open card while the modified files show; none otherwise.
  DiffViewerFileContentModel* content(const std::string& id) const;

  Q_INVOKABLE void toggle(const QString& id);
  Q_INVOKABLE void selectSegment(bool workspace);
  // The list below the sheet is built anew (the workspace's identity
  // changed): every open card loads again, its hunks open.
  Q_INVOKABLE void reloadContents();
  // The workspace's file list, owned by the caller (QML); none without a
  // workspace. Its search follows `languageTag`, else the user's language.
  Q_INVOKABLE QObject* makeWorkspaceList(const QString& languageTag);
  Q_INVOKABLE void close();

 Q_SIGNALS:
  void changed();

 private:
  friend class DiffViewerRowsModel;
  // The open cards' contents, made while the modified files show.
  void syncContents();

  Config config_;
  Options options_;
  // Shared by the cards' loads: the opener's function may hold every file's
  // text, which a copy per card and per load would copy again.
  std::shared_ptr<const ContentFor> contentFor_;
  ViewTasks tasks_;
  bool includesModifiedFiles_ = true;
  domain::TextSet expandedPaths_;
  bool showsWorkspace_ = false;
  std::optional<support::Uuid> segmentTransition_;
  std::string workspaceQuery_;
  support::ScopedTask<void> transitionTask_;
  bool reduceMotion_ = false;
  std::map<std::string, std::unique_ptr<DiffViewerFileContentModel>> contents_;
  DiffViewerRowsModel* rows_;
};

}  // namespace varn::ui::conversation
