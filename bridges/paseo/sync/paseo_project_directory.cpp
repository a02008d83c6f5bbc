// New project directories under ~/Projects: the path a name would get, and
// the creation, which prepares ~/Projects here and leaves the directory itself
// to the daemon, whose answer is checked. The file-system checks are a few
// lstat and access calls, made on the calling task.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "bridges/paseo/sync/paseo_thread_creation.h"
#include "bridges/paseo/wire/paseo_reply_reads.h"
#include "domain/project_creation.h"
#include "support/json_library.h"
#include "support/path.h"
#include "support/url.h"
#include "support/uuid.h"

namespace varn::paseo {

using domain::ProjectCreation::Failure;
using support::Json;
using support::Task;

namespace project_directory {

constexpr std::size_t kMaxDestinationBytes = 1023;

[[noreturn]] void fail(Failure failure) { support::raise(failure); }

// Whether `path` exists (without following a final link); its mode when it does.
std::optional<mode_t> examine(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return info.st_mode;
  switch (errno) {
    case ENOENT:
      return std::nullopt;
    case EPERM:
    case EACCES:
      fail(Failure::permissionDenied);
    case ENAMETOOLONG:
      fail(Failure::invalidName);
    default:
      fail(Failure::locationUnavailable);
  }
}

Failure failureOfErrorCode(const std::string& code) {
  if (code == "invalid_name") return Failure::invalidName;
  if (code == "directory_exists") return Failure::directoryExists;
  if (code == "permission_denied") return Failure::permissionDenied;
  if (code == "parent_directory_not_found" || code == "filesystem_error") return Failure::locationUnavailable;
  if (code == "registration_failed") return Failure::registrationFailed;
  return Failure::outcomeUnknown;
}

}  // namespace project_directory

namespace pd = project_directory;

std::filesystem::path PaseoThreadCreation::home() const {
  return configuration_.homeDirectory.empty() ? std::filesystem::path(support::homeDirectory())
                                              : std::filesystem::path(configuration_.homeDirectory);
}

PaseoThreadCreation::ProjectDestination PaseoThreadCreation::projectDestination(const std::string& name,
                                                                                const std::filesystem::path& home) {
  std::error_code error;
  const std::filesystem::path resolvedHome = std::filesystem::canonical(home, error);
  if (error || home.empty()) pd::fail(Failure::locationUnavailable);
  const std::filesystem::path root = resolvedHome / std::string(domain::ProjectCreation::directoryName);
  support::Url base;
  base.scheme = "file";
  base.path = root.string() + "/";
  const std::string destination = domain::ProjectCreation::destination(name, base);
  if (destination.size() > pd::kMaxDestinationBytes) pd::fail(Failure::invalidName);
  const std::optional<mode_t> rootMode = pd::examine(root);
  if (rootMode) {
    if (!S_ISDIR(*rootMode)) pd::fail(Failure::locationUnavailable);
    if (pd::examine(destination)) pd::fail(Failure::directoryExists);
  }
  const std::filesystem::path probed = rootMode ? root : resolvedHome;
  if (::access(probed.c_str(), W_OK | X_OK) != 0) {
    pd::fail(errno == EPERM || errno == EACCES || errno == EROFS ? Failure::permissionDenied : Failure::locationUnavailable);
  }
  return ProjectDestination{destination, rootMode.has_value()};
}

Task<std::string> PaseoThreadCreation::validateProject(std::string name) {
  co_await support::checkCancellation();
  const ProjectDestination destination = projectDestination(name, home());
  co_await support::checkCancellation();
  co_return destination.directory.string();
}

Task<std::string> PaseoThreadCreation::createProject(std::string name, std::optional<std::string> expectedDirectory,
                                                     domain::AuthorizationCheck authorized) {
  co_await support::checkCancellation();
  if (!authorized || !authorized()) pd::fail(Failure::unavailable);
  const std::filesystem::path homeDirectory = home();
  const ProjectDestination first = projectDestination(name, homeDirectory);
  if (!expectedDirectory || *expectedDirectory != first.directory.string()) pd::fail(Failure::locationUnavailable);
  if (!first.parentExists) {
    const std::filesystem::path parent = first.directory.parent_path();
    if (::mkdir(parent.c_str(), 0777) != 0 && errno != EEXIST) {
      pd::fail(errno == EACCES || errno == EPERM || errno == EROFS ? Failure::permissionDenied
                                                                   : Failure::locationUnavailable);
    }
  }
  const ProjectDestination second = projectDestination(name, homeDirectory);
  if (!second.parentExists || second.directory != first.directory) pd::fail(Failure::locationUnavailable);
  co_await support::checkCancellation();
  if (!authorized()) pd::fail(Failure::unavailable);

  const std::string destination = first.directory.string();
  Json request{{"type", "project.create_directory.request"},
               {"requestId", support::Uuid::random().text()},
               {"parentPath", std::string(support::deletingLastPathComponent(destination))},
               {"name", name}};
  const Json reply = co_await configuration_.daemonRPC(std::move(request));
  if (const std::string* code = reply::string(reply, "errorCode")) pd::fail(pd::failureOfErrorCode(*code));
  const std::string* directory = reply::string(reply, "directoryPath");
  const Json* project = reply::object(reply, "project");
  const std::string* root = project ? reply::string(*project, "projectRootPath") : nullptr;
  if (!reply::isNull(reply, "error") || !reply::isNull(reply, "errorCode") || !directory || *directory != destination ||
      !project || !reply::nonEmptyString(*project, "projectId") || !root || *root != *directory) {
    pd::fail(Failure::outcomeUnknown);
  }
  co_return *directory;
}

}  // namespace varn::paseo
