#pragma once
// The all-files segment of the diff viewer: the workspace's file list,
// listed once and searched as the user types (WorkspaceFileFilter), and the
// read-only preview of one file (source text, or a Markdown file rendered).
// Both reach the workspace only through its operations; a listing or a read
// that finishes after its task was cancelled is dropped.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

#include "diff/diff_viewer_content.h"
#include "diff/workspace_file_filter.h"
#include "support/task_handle.h"
#include "ui/conversation/shown_text_rules.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

class WorkspaceFileListModel : public QObject {
  Q_OBJECT
  // "loading", "empty", "listed" or "failed".
  Q_PROPERTY(QString state READ state NOTIFY changed)
  // The same as finished values: which of the four the list page shows.
  Q_PROPERTY(bool showsLoading READ showsLoading NOTIFY changed)
  Q_PROPERTY(bool showsEmpty READ showsEmpty NOTIFY changed)
  Q_PROPERTY(bool showsFailure READ showsFailure NOTIFY changed)
  Q_PROPERTY(bool showsList READ showsList NOTIFY changed)
  Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
  Q_PROPERTY(QStringList shownPaths READ shownPaths NOTIFY changed)
  Q_PROPERTY(bool showsNoResults READ showsNoResults NOTIFY changed)
  Q_PROPERTY(QString selectedPath READ selectedPath NOTIFY changed)

 public:
  WorkspaceFileListModel(diff::DiffViewerSheet::WorkspaceFiles workspace, std::string languageTag,
                         const ViewTasks& tasks, QObject* parent = nullptr);

  QString state() const;
  bool showsLoading() const { return !filter_ && !failed_; }
  bool showsEmpty() const { return filter_ && filter_->paths().empty(); }
  bool showsFailure() const { return !filter_ && failed_; }
  bool showsList() const { return filter_ && !filter_->paths().empty(); }
  QString query() const { return qs(query_); }
  void setQuery(const QString& query);
  QStringList shownPaths() const { return shown_; }
  bool showsNoResults() const { return filter_ && shown_.isEmpty() && !filter_->paths().empty(); }
  QString selectedPath() const { return qs(selected_.value_or(std::string())); }

  // A path of the list as its row draws it: its invisible controls as marks.
  Q_INVOKABLE QString markedPath(const QString& path) const;
  Q_INVOKABLE QList<int> markedPathMarks(const QString& path) const;
  Q_INVOKABLE void retry();
  Q_INVOKABLE void select(const QString& path);
  // The pushed preview was popped.
  Q_INVOKABLE void clearSelection();
  // The preview of the selected path, owned by the caller (QML).
  Q_INVOKABLE QObject* makePreview(const QString& path);

 Q_SIGNALS:
  void changed();

 private:
  void list();
  void refilter();

  diff::DiffViewerSheet::WorkspaceFiles workspace_;
  std::string languageTag_;
  ViewTasks tasks_;
  std::optional<diff::WorkspaceFileFilter> filter_;
  bool failed_ = false;
  std::int64_t retry_ = 0;
  std::string query_;
  QStringList shown_;
  std::optional<std::string> selected_;
  support::ScopedTask<void> task_;
};

class WorkspaceFilePreviewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QList<int> titleMarks READ titleMarks CONSTANT)
  // "loading", "markdown", "source", "truncated", "unavailable", "unsupported".
  Q_PROPERTY(QString state READ state NOTIFY changed)
  // The same as finished values: which of the cases shows.
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool showsMarkdown READ showsMarkdown NOTIFY changed)
  Q_PROPERTY(bool showsSource READ showsSource NOTIFY changed)
  Q_PROPERTY(bool truncated READ truncated NOTIFY changed)
  Q_PROPERTY(bool unavailable READ unavailable NOTIFY changed)
  Q_PROPERTY(bool unsupported READ unsupported NOTIFY changed)
  Q_PROPERTY(QString text READ text NOTIFY changed)
  // The source as the preview draws it: its invisible format characters and
  // look-alike letters as marks (shown_text_rules.h), never obeyed.
  Q_PROPERTY(QString sourceText READ sourceText NOTIFY changed)
  Q_PROPERTY(QList<int> sourceMarks READ sourceMarks NOTIFY changed)
  Q_PROPERTY(bool showRaw READ showRaw WRITE setShowRaw NOTIFY changed)

 public:
  using Read = std::function<support::Task<diff::DiffViewerSheet::FileContent>(std::string path)>;
  WorkspaceFilePreviewModel(std::string path, Read read, const ViewTasks& tasks, QObject* parent = nullptr);

  QString title() const;
  QList<int> titleMarks() const;
  QString state() const;
  bool loading() const { return shown() == Shown::loading; }
  bool showsMarkdown() const { return shown() == Shown::markdown; }
  bool showsSource() const { return shown() == Shown::source; }
  bool truncated() const { return shown() == Shown::truncated; }
  bool unavailable() const { return shown() == Shown::unavailable; }
  bool unsupported() const { return shown() == Shown::unsupported; }
  QString text() const;
  QString sourceText() const;
  QList<int> sourceMarks() const;
  // The file's own text behind a drawn range of `sourceText`: what a copy takes.
  Q_INVOKABLE QString sourceOf(int start, int end) const;
  bool showRaw() const { return showRaw_; }
  void setShowRaw(bool raw);
  // A Markdown file by its extension, in any letter case.
  static bool isMarkdownPath(std::string_view path);

  Q_INVOKABLE void retry();

 Q_SIGNALS:
  void changed();

 private:
  enum class Shown { loading, markdown, source, truncated, unavailable, unsupported };
  Shown shown() const;
  void load();

  std::string path_;
  Read read_;
  ViewTasks tasks_;
  diff::DiffViewerSheet::FileContent content_{diff::DiffViewerSheet::FileContent::Loading{}};
  ShownText shownSource_;  // of a loaded text, drawn once as it arrives
  bool showRaw_ = false;
  support::ScopedTask<void> task_;
};

}  // namespace varn::ui::conversation
