#pragma once
// The environment picker sheet of the new-thread screen and the project
// creation sheet it opens.
//
// The picker keeps its own provisional host and project and writes them into
// the form only on Done. Each read of a host's project directory belongs to
// one request (the host, the projects the form offers for it, an attempt
// counter); a read is cancelled when the request changes, and an answer that
// arrives for an older request is dropped.
//
// The creation sheet checks a name locally, then, after a pause of 0.25 s on
// the injected clock, asks the host which directory the name would give.
// Every name change and retry is a new check attempt; only the host's answer
// to the attempt on screen enables "create". The host checks the name and
// path on its side too, and its refusal is shown as such.

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/project_creation.h"
#include "support/task_handle.h"
#include "ui/conversation/new-thread/new_thread_form.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

class ProjectCreationViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString hostName READ hostName CONSTANT)
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
  Q_PROPERTY(bool nameInvalid READ nameInvalid NOTIFY changed)
  Q_PROPERTY(QString pathText READ pathText NOTIFY changed)
  Q_PROPERTY(QList<int> pathMarks READ pathMarks NOTIFY changed)
  Q_PROPERTY(QString statusKind READ statusKind NOTIFY changed)
  Q_PROPERTY(bool failureShown READ failureShown NOTIFY changed)
  Q_PROPERTY(bool validating READ validating NOTIFY changed)
  Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
  Q_PROPERTY(bool showsRetry READ showsRetry NOTIFY changed)
  Q_PROPERTY(bool createEnabled READ createEnabled NOTIFY changed)
  Q_PROPERTY(bool creating READ creating NOTIFY changed)
  Q_PROPERTY(QString cancelTitle READ cancelTitle NOTIFY changed)
  Q_PROPERTY(bool dismissBlocked READ dismissBlocked NOTIFY changed)

 public:
  using Failure = domain::ProjectCreation::Failure;
  struct Validation {
    std::string name;
    std::int64_t attempt = 0;
    friend bool operator==(const Validation&, const Validation&) = default;
  };
  struct Operations {
    std::function<support::Task<std::string>(std::string)> validate;
    std::function<support::Task<void>(std::string, std::string)> create;
    std::function<void()> refreshProjects;
    std::function<void()> dismiss;
  };

  ProjectCreationViewModel(std::string hostName, Operations operations, ViewTasks tasks, QObject* parent = nullptr);
  ~ProjectCreationViewModel() override;

  QString hostName() const;
  QString name() const;
  void setName(const QString& name);
  bool nameInvalid() const;
  // The verified path, when the host confirmed one for the check on screen.
  std::optional<std::string> path() const;
  std::optional<Failure> shownFailure() const;
  // The path the sheet shows: the verified one, else where the name would
  // go; drawn with its invisible characters and look-alike letters as marks
  // (shown_text_rules.h), a copy of it the path's own text.
  std::string pathSourceText() const;
  QString pathText() const;
  QList<int> pathMarks() const;
  Q_INVOKABLE QString pathSource(int start, int end) const;
  // "failure", "validating" or "".
  QString statusKind() const;
  // The status line shows the failure, or that the host checks the name.
  bool failureShown() const;
  bool validating() const;
  QString failureText() const;
  bool showsRetry() const;
  bool createEnabled() const;
  bool creating() const { return creating_; }
  QString cancelTitle() const;
  bool dismissBlocked() const;
  const Validation& validation() const { return validation_; }

  Q_INVOKABLE void submit();
  Q_INVOKABLE void retry();
  Q_INVOKABLE void cancel();
  // The sheet went away: a check still waiting stops asking the host.
  void closed();

 Q_SIGNALS:
  void changed();

 private:
  void startCheck();

  std::string hostName_;
  Operations operations_;
  ViewTasks tasks_;
  std::string name_;
  bool creating_ = false;
  std::optional<Failure> failure_;
  Validation validation_;
  std::optional<std::pair<Validation, std::string>> verifiedPath_;
  std::optional<std::pair<Validation, Failure>> validationFailure_;
  support::ScopedTask<void> check_;
};

class NewThreadEnvironmentPickerModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList hosts READ hostsValue NOTIFY changed)
  Q_PROPERTY(QString hostSection READ hostSection NOTIFY changed)
  Q_PROPERTY(QString projectSection READ projectSection NOTIFY changed)
  Q_PROPERTY(bool hostsShown READ hostsShown NOTIFY changed)
  Q_PROPERTY(bool hostsFailed READ hostsFailed NOTIFY changed)
  Q_PROPERTY(bool noHosts READ noHosts NOTIFY changed)
  Q_PROPERTY(bool loadingShown READ loadingShown NOTIFY changed)
  Q_PROPERTY(bool projectsShown READ projectsShown NOTIFY changed)
  Q_PROPERTY(bool projectsEmpty READ projectsEmpty NOTIFY changed)
  Q_PROPERTY(bool projectsFailed READ projectsFailed NOTIFY changed)
  Q_PROPERTY(QVariantList projects READ projectsValue NOTIFY changed)
  Q_PROPERTY(bool allowsProjectCreation READ allowsProjectCreation NOTIFY changed)
  Q_PROPERTY(bool doneEnabled READ doneEnabled NOTIFY changed)
  Q_PROPERTY(QObject* projectCreation READ projectCreationObject NOTIFY changed)

 public:
  using EnvironmentDirectory = NewThreadForm::EnvironmentDirectory;
  struct Request {
    std::optional<std::string> hostID;
    std::optional<std::vector<domain::ThreadOption>> observedProjects;
    std::int64_t attempt = 0;
    friend bool operator==(const Request&, const Request&) = default;
  };
  struct DirectoryRead {
    Request request;
    std::optional<EnvironmentDirectory> directory;  // none: the read failed
  };

  // `dismiss` closes the sheet (the screen destroys this model).
  NewThreadEnvironmentPickerModel(std::shared_ptr<NewThreadForm> form, ViewTasks tasks,
                                  std::function<void()> dismiss, QObject* parent = nullptr);
  ~NewThreadEnvironmentPickerModel() override;

  // The form reported a change.
  void formChanged();

  Request current() const;
  const std::optional<std::string>& hostID() const { return hostID_; }
  const std::optional<std::string>& projectID() const { return projectID_; }
  std::int64_t attempt() const { return attempt_; }
  const std::optional<DirectoryRead>& read() const { return read_; }
  int readsStarted() const { return readsStarted_; }
  bool lastReadForced() const { return lastReadForced_; }
  ProjectCreationViewModel* projectCreation() const { return creation_; }

  // "hosts", "failed", "loading" or "none".
  QString hostSection() const;
  // "" (no host), "loading", "ready" or "failed".
  QString projectSection() const;
  // The sections as the sheet draws them: the host list, its failure or
  // the word that none is online; a spinner while hosts or projects are
  // read; the project list, the word that it is empty, or its failure.
  bool hostsShown() const { return hostState() == HostState::hosts; }
  bool hostsFailed() const { return hostState() == HostState::failed; }
  bool noHosts() const { return hostState() == HostState::none; }
  bool loadingShown() const;
  bool projectsShown() const { return projectState() == ProjectState::ready; }
  bool projectsEmpty() const;
  bool projectsFailed() const { return projectState() == ProjectState::failed; }
  bool allowsProjectCreation() const;
  bool doneEnabled() const;
  QVariantList hostsValue() const;
  QVariantList projectsValue() const;
  QObject* projectCreationObject() const;

  Q_INVOKABLE void pickHost(const QString& id);
  Q_INVOKABLE void pickProject(const QString& id);
  Q_INVOKABLE void retryRead();
  Q_INVOKABLE void retryHosts();
  Q_INVOKABLE void apply();
  Q_INVOKABLE void cancel();
  Q_INVOKABLE void openProjectCreation();
  Q_INVOKABLE void closeProjectCreation();
  // Escape: over the project sheet it closes the sheet as its cancel does,
  // and nothing while a creation runs or its outcome is unknown (the sheet
  // is not dismissed then but by its own button); else it cancels the picker.
  Q_INVOKABLE void escape();

 Q_SIGNALS:
  void changed();

 private:
  enum class HostState { hosts, failed, loading, none };
  enum class ProjectState { noHost, loading, ready, failed };
  HostState hostState() const;
  ProjectState projectState() const;
  const DirectoryRead* currentRead() const;
  void followHosts();
  void startReadIfNeeded();

  std::shared_ptr<NewThreadForm> form_;
  ViewTasks tasks_;
  std::function<void()> dismiss_;
  std::optional<std::string> hostID_;
  std::optional<std::string> projectID_;
  std::int64_t attempt_ = 0;
  std::optional<DirectoryRead> read_;
  std::optional<Request> reading_;
  int readsStarted_ = 0;
  bool lastReadForced_ = false;
  support::ScopedTask<void> readTask_;
  ProjectCreationViewModel* creation_ = nullptr;
  bool created_ = false;
};

}  // namespace varn::ui::conversation
