/*
 * Runs two linked view models: one picks a host and one of its projects, the other names and
 * creates a project on that host. Both tag their asynchronous reads and checks with a request that
 * carries an attempt number, and an answer counts only while its request equals the present one.
 * The picker builds its request from the form and the chosen host, and computes the project list
 * and the enabled state of its buttons from the matching read. It owns the creation model, which
 * reaches back through the callbacks it was given. A name must pass a check before it can be
 * submitted.
 */
#include "ui/conversation/new-thread/environment_picker_model.h"

#include <QPointer>
#include <algorithm>
#include <chrono>
#include <utility>

#include "support/clock.h"
#include "support/error.h"
#include "ui/conversation/new-thread/new_thread_presentation.h"
#include "ui/conversation/shown_marks.h"
#include "ui/conversation/shown_text_rules.h"

namespace varn::ui::conversation {

using domain::ThreadField;
using domain::ThreadOption;
using Failure = domain::ProjectCreation::Failure;

namespace {

// Rethrowing is the way to look inside an exception_ptr. An empty result means the error names no
// known cause, and each caller picks its own fallback: unavailable for a check, outcomeUnknown for
// a creation.
std::optional<Failure> projectCreationFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const support::Error& failure) {
    return failure.as<Failure>();
  } catch (...) {
    return std::nullopt;
  }
}

// Each check sleeps this long before it asks, and a new keystroke replaces the waiting check, so a
// name typed quickly causes one request and not one per letter.
constexpr auto kProjectCheckPause = std::chrono::milliseconds(250);

}  // namespace

// --- project creation

ProjectCreationViewModel::ProjectCreationViewModel(std::string hostName, Operations operations, ViewTasks tasks,
                                                   QObject* parent)
    : QObject(parent), hostName_(std::move(hostName)), operations_(std::move(operations)), tasks_(std::move(tasks)) {
  startCheck();
}

ProjectCreationViewModel::~ProjectCreationViewModel() = default;

QString ProjectCreationViewModel::hostName() const { return qs(hostName_); }
QString ProjectCreationViewModel::name() const { return qs(name_); }

void ProjectCreationViewModel::setName(const QString& text) {
  const std::string name = text.toStdString();
  if (name == name_) return;
  name_ = name;
  // An unknown outcome survives editing, because the project may already exist. It keeps
  // createEnabled false until the sheet is cancelled or retry() clears it.
  if (failure_ != Failure::outcomeUnknown) failure_.reset();
  // The attempt grows even when an earlier name comes back: typing "a", "ab", "a" gives three
  // different validations, so a late answer to the first "a" does not match the third.
  validation_ = Validation{name_, validation_.attempt + 1};
  startCheck();
  Q_EMIT changed();
}

bool ProjectCreationViewModel::nameInvalid() const {
  return !name_.empty() && !domain::ProjectCreation::isValidName(name_);
}

// Gives a path only if it was verified for this very name and attempt. Both createEnabled() and
// submit() rest on this, so a stale path cannot be used for a new name.
std::optional<std::string> ProjectCreationViewModel::path() const {
  if (!domain::ProjectCreation::isValidName(name_) || validation_.name != name_) return std::nullopt;
  if (verifiedPath_ && verifiedPath_->first == validation_) return verifiedPath_->second;
  return std::nullopt;
}

// A failed creation hides a failed check. The check's failure shows only while it belongs to the
// present validation, so it disappears with the next edit without being cleared.
std::optional<ProjectCreationViewModel::Failure> ProjectCreationViewModel::shownFailure() const {
  if (failure_) return failure_;
  if (validation_.name != name_) return std::nullopt;
  if (validationFailure_ && validationFailure_->first == validation_) return validationFailure_->second;
  return std::nullopt;
}

// Until the check answers, this is a provisional path: the common location, followed by the name
// once it is valid. pathText(), pathMarks() and pathSource() all start from it, so their offsets
// refer to the same string.
std::string ProjectCreationViewModel::pathSourceText() const {
  if (auto verified = path()) return *verified;
  std::string text(domain::ProjectCreation::location);
  if (domain::ProjectCreation::isValidName(name_)) text += "/" + name_;
  return text;
}

QString ProjectCreationViewModel::pathText() const { return qs(ShownTextRules::shownName(pathSourceText()).text); }

QList<int> ProjectCreationViewModel::pathMarks() const { return shownMarks(ShownTextRules::shownName(pathSourceText())); }

QString ProjectCreationViewModel::pathSource(int start, int end) const {
  // The offsets count UTF-16 units of the shown text, which can differ from the source. Negative
  // ones are raised to 0 first, since the cast to an unsigned type would make them huge.
  const std::string source = pathSourceText();
  return qs(ShownTextRules::shownName(source).sourceOfUtf16(source, static_cast<std::size_t>(std::max(start, 0)),
                                                              static_cast<std::size_t>(std::max(end, 0))));
}

QString ProjectCreationViewModel::statusKind() const {
  if (failureShown()) return QStringLiteral("failure");
  if (validating()) return QStringLiteral("validating");
  return {};
}

bool ProjectCreationViewModel::failureShown() const { return shownFailure().has_value(); }

bool ProjectCreationViewModel::validating() const {
  // Derived instead of stored: a valid name with neither a path nor a failure must still be
  // waiting for its check.
  return !failureShown() && domain::ProjectCreation::isValidName(name_) && !path();
}

QString ProjectCreationViewModel::failureText() const {
  const auto failure = shownFailure();
  return failure ? keyText(ProjectCreationTexts::failureKey(*failure)) : QString();
}

bool ProjectCreationViewModel::showsRetry() const {
  const auto shown = shownFailure();
  if (!shown) return false;
  // A failed check offers a retry only when it was unavailable, since other causes lie with the
  // name or its place. A failed creation offers one unless its outcome is unknown.
  return *shown == Failure::unavailable || (failure_ && *failure_ != Failure::outcomeUnknown);
}

bool ProjectCreationViewModel::createEnabled() const { return !creating_ && path() && !failure_; }

QString ProjectCreationViewModel::cancelTitle() const {
  return keyText(failure_ == Failure::outcomeUnknown ? "new_thread.create_project.refresh" : "common.cancel");
}

bool ProjectCreationViewModel::dismissBlocked() const { return creating_ || failure_ == Failure::outcomeUnknown; }

void ProjectCreationViewModel::startCheck() {
  const Validation request = validation_;
  if (!domain::ProjectCreation::isValidName(request.name)) {
    // Dropping the task also stops a check still running for the previous, valid name.
    check_ = {};
    return;
  }
  check_ = support::ScopedTask<void>(support::spawn(
      tasks_.main, [guard = QPointer<ProjectCreationViewModel>(this), request, clock = tasks_.clock,
                    validate = operations_.validate]() -> support::Task<void> {
        std::exception_ptr failure;
        std::string path;
        try {
          co_await clock->sleep(kProjectCheckPause);
          path = co_await validate(request.name);
        } catch (...) {
          failure = std::current_exception();
        }
        // Cancelled (a newer check replaced this one) or the sheet is gone.
        if (failure && support::isCancellation(failure)) co_return;
        // The sheet may be gone, or the name or attempt may have moved on, while the check was
        // suspended. The guard has to be tested after the wait and before any member is touched.
        if (!guard || !(guard->validation_ == request)) co_return;
        if (failure) {
          guard->validationFailure_.emplace(request, projectCreationFailure(failure).value_or(Failure::unavailable));
        } else {
          guard->verifiedPath_.emplace(request, std::move(path));
        }
        Q_EMIT guard->changed();
      }));
}

void ProjectCreationViewModel::submit() {
  // A recorded creation failure blocks another submission until retry() or, for a known failure,
  // an edit clears it.
  if (creating_ || failure_) return;
  const auto verified = path();
  if (!verified) return;
  creating_ = true;
  failure_.reset();
  Q_EMIT changed();
  // The task holds copies of the name, path and operation and is not kept in check_, so closed()
  // does not stop a creation under way. Its result is simply not recorded when the model is gone.
  support::spawn(tasks_.main, [guard = QPointer<ProjectCreationViewModel>(this), create = operations_.create,
                               name = name_, path = *verified]() -> support::Task<void> {
    std::exception_ptr failure;
    try {
      co_await create(name, path);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!guard) co_return;
    if (!failure) {
      guard->creating_ = false;
      Q_EMIT guard->changed();
      if (guard->operations_.dismiss) guard->operations_.dismiss();
      co_return;
    }
    // An error without a known cause cannot tell whether the project was made, so it counts as an
    // unknown outcome and not as a plain failure.
    guard->failure_ = projectCreationFailure(failure).value_or(Failure::outcomeUnknown);
    guard->creating_ = false;
    Q_EMIT guard->changed();
  });
}

void ProjectCreationViewModel::retry() {
  failure_.reset();
  // The name stays the same, so the new attempt number is what makes the old path or failure stop
  // matching and lets the check run afresh.
  validation_ = Validation{name_, validation_.attempt + 1};
  startCheck();
  Q_EMIT changed();
}

void ProjectCreationViewModel::cancel() {
  if (creating_) return;
  const bool refresh = failure_ == Failure::outcomeUnknown;
  // Both values are taken before dismiss runs, because dismissing tears this sheet down. The
  // refresh comes last, so the picker reads its projects again after the sheet has closed.
  const auto refreshProjects = operations_.refreshProjects;
  if (operations_.dismiss) operations_.dismiss();
  if (refresh && refreshProjects) refreshProjects();
}

void ProjectCreationViewModel::closed() { check_ = {}; }

// --- environment picker

NewThreadEnvironmentPickerModel::NewThreadEnvironmentPickerModel(std::shared_ptr<NewThreadForm> form,
                                                                 ViewTasks tasks, std::function<void()> dismiss,
                                                                 QObject* parent)
    : QObject(parent), form_(std::move(form)), tasks_(std::move(tasks)), dismiss_(std::move(dismiss)) {
  // The order matters: the read is built from hostID_, which followHosts() sets. formChanged()
  // keeps the same order.
  followHosts();
  startReadIfNeeded();
}

NewThreadEnvironmentPickerModel::~NewThreadEnvironmentPickerModel() = default;

void NewThreadEnvironmentPickerModel::formChanged() {
  followHosts();
  startReadIfNeeded();
  Q_EMIT changed();
}

// Describes the read the picker wants now. The form's projects are part of it only while the form
// has the same host selected, so a change to them there asks for a new read. Without a listed host
// the request has no hostID, which projectState() reports as noHost.
NewThreadEnvironmentPickerModel::Request NewThreadEnvironmentPickerModel::current() const {
  Request request;
  request.attempt = attempt_;
  if (!hostID_) return request;
  const auto hosts = form_->environmentHosts();
  const bool listed = std::any_of(hosts.begin(), hosts.end(), [&](const auto& host) { return host.id == *hostID_; });
  if (!listed) return request;
  request.hostID = hostID_;
  if (form_->selectedOptionID(ThreadField::host) == hostID_) request.observedProjects = form_->options(ThreadField::project);
  return request;
}

void NewThreadEnvironmentPickerModel::followHosts() {
  const auto hosts = form_->environmentHosts();
  // The reader's choice stands as long as the form still lists that host; only then is no new
  // starting host looked for.
  if (hostID_ && std::any_of(hosts.begin(), hosts.end(), [&](const auto& host) { return host.id == *hostID_; })) {
    return;
  }
  const auto formHost = form_->selectedOptionID(ThreadField::host);
  const auto host = NewThreadPresentation::initialEnvironmentHost(hosts, formHost);
  // The form's project is taken over only together with the form's own host, since a project id
  // belongs to the host it was read from.
  projectID_ = host && formHost && *host == *formHost ? form_->selectedOptionID(ThreadField::project) : std::nullopt;
  hostID_ = host;
}

void NewThreadEnvironmentPickerModel::startReadIfNeeded() {
  const Request request = current();
  // reading_ stays set after the answer arrives, so an unchanged request is not read again, not
  // even after a failure. Raising attempt_ is what forces another read.
  if (reading_ == request) return;
  reading_ = request;
  if (!request.hostID) {
    readTask_ = {};
    read_.reset();
    return;
  }
  ++readsStarted_;
  // Attempt 0 is the ordinary first read. Picking another host or retrying raises the number, so
  // those reads are forced.
  lastReadForced_ = request.attempt > 0;
  readTask_ = support::ScopedTask<void>(support::spawn(
      tasks_.main, [guard = QPointer<NewThreadEnvironmentPickerModel>(this), form = form_,
                    request]() -> support::Task<void> {
        std::optional<EnvironmentDirectory> directory;
        std::exception_ptr failure;
        try {
          directory = co_await form->readEnvironment(*request.hostID, request.attempt > 0);
        } catch (...) {
          failure = std::current_exception();
        }
        if (failure && support::isCancellation(failure)) co_return;
        // An answer for another host, an older attempt or an outdated project list is dropped
        // here, and the sections keep showing loading until the matching one lands.
        if (!guard || !(guard->current() == request)) co_return;
        // A failed read is stored too, with no directory: that is how projectState() tells failed
        // from loading.
        guard->read_ = DirectoryRead{request, directory};
        if (directory && guard->projectID_) {
          const bool pickable = std::any_of(directory->projects.begin(), directory->projects.end(), [&](const auto& p) {
            return p.id == *guard->projectID_ && !p.disabledReason;
          });
          // A chosen project that vanished or became disabled is let go. After a failed read the
          // choice is kept, so a successful retry can confirm it.
          if (!pickable) guard->projectID_.reset();
        }
        Q_EMIT guard->changed();
      }));
}

const NewThreadEnvironmentPickerModel::DirectoryRead* NewThreadEnvironmentPickerModel::currentRead() const {
  // Comparing on each call means a read goes out of use as soon as the host, attempt or form's
  // projects change, without anyone resetting read_.
  if (!read_ || !(read_->request == current())) return nullptr;
  return &*read_;
}

NewThreadEnvironmentPickerModel::HostState NewThreadEnvironmentPickerModel::hostState() const {
  // Listed hosts win over everything else, so a failed or running reload does not hide hosts that
  // can still be picked.
  if (!form_->environmentHosts().empty()) return HostState::hosts;
  if (form_->choicesLoadFailed()) return HostState::failed;
  if (form_->choicesInFlight() || !form_->availability()) return HostState::loading;
  return HostState::none;
}

NewThreadEnvironmentPickerModel::ProjectState NewThreadEnvironmentPickerModel::projectState() const {
  if (!current().hostID) return ProjectState::noHost;
  const DirectoryRead* read = currentRead();
  if (!read) return ProjectState::loading;
  return read->directory ? ProjectState::ready : ProjectState::failed;
}

QString NewThreadEnvironmentPickerModel::hostSection() const {
  switch (hostState()) {
    case HostState::hosts: return QStringLiteral("hosts");
    case HostState::failed: return QStringLiteral("failed");
    case HostState::loading: return QStringLiteral("loading");
    case HostState::none: return QStringLiteral("none");
  }
  return {};
}

QString NewThreadEnvironmentPickerModel::projectSection() const {
  switch (projectState()) {
    case ProjectState::noHost: return {};
    case ProjectState::loading: return QStringLiteral("loading");
    case ProjectState::ready: return QStringLiteral("ready");
    case ProjectState::failed: return QStringLiteral("failed");
  }
  return {};
}

bool NewThreadEnvironmentPickerModel::loadingShown() const {
  return hostState() == HostState::loading || projectState() == ProjectState::loading;
}

bool NewThreadEnvironmentPickerModel::projectsEmpty() const {
  return projectState() == ProjectState::ready && projectsValue().isEmpty();
}

bool NewThreadEnvironmentPickerModel::allowsProjectCreation() const {
  const DirectoryRead* read = currentRead();
  return read && read->directory && read->directory->allowsProjectCreation;
}

bool NewThreadEnvironmentPickerModel::doneEnabled() const {
  const DirectoryRead* read = currentRead();
  // Having a projectID_ is not enough: it must also be listed and enabled in the present read,
  // because it may have been taken from the form before any read finished.
  if (!read || !read->directory || !projectID_) return false;
  return std::any_of(read->directory->projects.begin(), read->directory->projects.end(),
                     [&](const auto& p) { return p.id == *projectID_ && !p.disabledReason; });
}

QVariantList NewThreadEnvironmentPickerModel::hostsValue() const {
  QVariantList list;
  for (const ThreadOption& host : form_->environmentHosts()) {
    QVariantMap item;
    item["id"] = qs(host.id);
    item["title"] = qs(host.title);
    item["hint"] = host.detail ? qs(*host.detail) : QString();
    item["axID"] = qs(NewThreadAX::selectorOption(host.id));
    item["selected"] = hostID_ == host.id;
    list.push_back(item);
  }
  return list;
}

QVariantList NewThreadEnvironmentPickerModel::projectsValue() const {
  QVariantList list;
  const DirectoryRead* read = currentRead();
  if (!read || !read->directory) return list;
  for (const ThreadOption& project : read->directory->projects) {
    QVariantMap item;
    item["id"] = qs(project.id);
    item["title"] = qs(project.title);
    // The project's path, its invisible characters and look-alike letters as marks.
    const ShownText detail = ShownTextRules::shownName(project.detail.value_or(std::string()));
    item["detail"] = qs(detail.text);
    item["detailMarks"] = QVariant::fromValue(shownMarks(detail));
    item["disabled"] = project.disabledReason.has_value();
    item["selected"] = projectID_ == project.id;
    item["axID"] = qs(NewThreadAX::selectorOption(project.id));
    list.push_back(item);
  }
  return list;
}

QObject* NewThreadEnvironmentPickerModel::projectCreationObject() const { return creation_; }

void NewThreadEnvironmentPickerModel::pickHost(const QString& text) {
  const std::string id = text.toStdString();
  if (hostID_ == id) return;
  const auto hosts = form_->environmentHosts();
  if (std::none_of(hosts.begin(), hosts.end(), [&](const auto& host) { return host.id == id; })) return;
  // The old project belongs to the old host and must go before the new read starts, or its id
  // would be checked against the wrong directory.
  projectID_.reset();
  hostID_ = id;
  ++attempt_;
  startReadIfNeeded();
  Q_EMIT changed();
}

void NewThreadEnvironmentPickerModel::pickProject(const QString& text) {
  const DirectoryRead* read = currentRead();
  if (!read || !read->directory) return;
  const std::string id = text.toStdString();
  const bool pickable = std::any_of(read->directory->projects.begin(), read->directory->projects.end(),
                                    [&](const auto& p) { return p.id == id && !p.disabledReason; });
  if (!pickable) return;
  projectID_ = id;
  Q_EMIT changed();
}

void NewThreadEnvironmentPickerModel::retryRead() {
  ++attempt_;
  startReadIfNeeded();
  Q_EMIT changed();
}

void NewThreadEnvironmentPickerModel::retryHosts() {
  support::spawn(tasks_.main,
                 [form = form_]() -> support::Task<void> { co_await form->retryChoices(ThreadField::host); });
}

void NewThreadEnvironmentPickerModel::apply() {
  const DirectoryRead* read = currentRead();
  if (!read || !read->directory || !projectID_) return;
  // The form may refuse the choice; the picker then stays open.
  if (!form_->applyEnvironment(*read->directory, *projectID_)) return;
  if (dismiss_) dismiss_();
}

void NewThreadEnvironmentPickerModel::cancel() {
  if (dismiss_) dismiss_();
}

void NewThreadEnvironmentPickerModel::openProjectCreation() {
  const DirectoryRead* read = currentRead();
  if (creation_ || !read || !read->directory || !read->directory->allowsProjectCreation) return;
  // The sheet works on its own copy, since read_ can be replaced while it is open. Validation and
  // creation thus refer to the same directory.
  const EnvironmentDirectory directory = *read->directory;
  // The id stands in when the host is no longer listed by the form.
  std::string hostName = directory.hostOptionID;
  for (const ThreadOption& host : form_->environmentHosts()) {
    if (host.id == directory.hostOptionID) hostName = host.title;
  }
  QPointer<NewThreadEnvironmentPickerModel> guard(this);
  ProjectCreationViewModel::Operations operations;
  operations.validate = [form = form_, directory](std::string name) -> support::Task<std::string> {
    co_return co_await form->validateProject(std::move(name), directory);
  };
  operations.create = [guard, form = form_, directory](std::string name, std::string path) -> support::Task<void> {
    co_await form->createProject(std::move(name), directory, std::move(path));
    // Set before submit() resumes and calls dismiss, so closeProjectCreation() already sees it and
    // closes the picker as well.
    if (guard) guard->created_ = true;
  };
  operations.refreshProjects = [guard] {
    if (guard) guard->retryRead();
  };
  operations.dismiss = [guard] {
    if (guard) guard->closeProjectCreation();
  };
  creation_ = new ProjectCreationViewModel(std::move(hostName), std::move(operations), tasks_, this);
  Q_EMIT changed();
}

void NewThreadEnvironmentPickerModel::escape() {
  if (!creation_) return cancel();
  // Escape does nothing while a creation runs or its outcome is unknown; in the latter case the
  // sheet's own cancel() still closes it and refreshes the projects.
  if (!creation_->dismissBlocked()) creation_->cancel();
}

void NewThreadEnvironmentPickerModel::closeProjectCreation() {
  if (!creation_) return;
  creation_->closed();
  // Deletion is deferred because this is reached from inside the creation model's own cancel() and
  // submit task, which still have to return. Clearing the pointer makes a second call harmless and
  // lets a new sheet open.
  creation_->deleteLater();
  creation_ = nullptr;
  Q_EMIT changed();
  if (created_ && dismiss_) dismiss_();
}

}  // namespace varn::ui::conversation
