/*
 * Creates, finds and cancels sessions on an opencode server on behalf of operations that may be
 * asked about again later. The connection's methods do the requests, and `OpenCodeThreadCreation`
 * reaches them through a set of functions, which `over` binds to a connection. The link between an
 * operation and its session is the session's title: `create` writes it, `lookup` searches for it,
 * and `cancel` uses `lookup` when it has no session id. A change to the title format would
 * therefore cut off sessions created before it. A directory passes a local check first and the
 * server's own list second.
 */
#include "bridges/opencode/bridge/opencode_thread_creation.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "bridges/opencode/bridge/opencode_connection.h"
#include "bridges/opencode/bridge/opencode_http.h"
#include "bridges/opencode/wire/opencode_error.h"
#include "domain/connection_state.h"
#include "support/error.h"
#include "support/path.h"
#include "support/url.h"

namespace varn::opencode {

namespace {

using domain::HostCreationResult;
using support::Task;

// Whether `outer` is `inner` or a folder above it (both absolute and
// standard).
bool holds(const std::filesystem::path& outer, const std::filesystem::path& inner) {
  // Works on path components and not on characters. From /home to /home/u the relative path is
  // "u", and from a folder to itself it is ".", so both count as held. From /home/u/p to /home/u
  // it is "..", which does not.
  const std::filesystem::path relative = inner.lexically_relative(outer);
  return !relative.empty() && *relative.begin() != "..";
}

// Whether a session may be opened in `directory` at all: an absolute path
// that is not the file system's root and does not hold the user's home
// folder (the home folder itself, or a folder above it such as /home), by
// its text and by where it leads. A fresh server offers its global project
// with the worktree "/", and an agent at work there, or over the home
// folder, would reach everything the user has.
bool isProjectDirectory(std::string_view directory) {
  const std::optional<std::string> standard = support::standardizePath(directory);
  if (!standard || !support::isAbsolutePath(*standard) || *standard == "/") return false;
  const std::optional<std::string> home = support::standardizePath(support::homeDirectory());
  const bool homeKnown = home && support::isAbsolutePath(*home);
  if (homeKnown && holds(*standard, *home)) return false;
  std::error_code error;
  // Follows symbolic links, since a harmless looking text such as /srv/all may lead to "/". The
  // weak form also accepts a path whose last parts do not exist.
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(*standard, error);
  if (error) return true;  // nothing to resolve: the text alone decides
  if (resolved == "/") return false;
  if (homeKnown) {
    // The home folder is resolved too, because it may be a link itself. If /home/u leads to
    // /data/u, the text check lets /data through, but here /data holds /data/u and is refused.
    const std::filesystem::path resolvedHome = std::filesystem::weakly_canonical(*home, error);
    if (!error && holds(resolved, resolvedHome)) return false;
  }
  return true;
}

}  // namespace

// --- the connection's creation operations ----------------------------------------------------

Task<std::vector<OCProject>> OpenCodeConnection::projects() {
  const std::string body = co_await fetchData("GET", "project");
  co_return decodingAs("Array<OCProject>", [&] { return decodeOCProjects(body); });
}

Task<std::vector<OCProjectDirectory>> OpenCodeConnection::projectDirectories(std::string projectID) {
  const std::string path = pathOf("project", projectID, "directories");
  const std::string body = co_await fetchData("GET", path);
  co_return decodingAs("Array<OCProjectDirectory>", [&] { return decodeOCProjectDirectories(body); });
}

// Asks for the project list and then once per project, one after another, so 5 projects cost 6
// requests, and a single failure fails the whole call. The set sorts the paths and drops repeats:
// a worktree /a whose project lists /a and /a/wt gives just those two.
Task<std::vector<std::string>> OpenCodeConnection::creationDirectories() {
  const std::vector<OCProject> list = co_await projects();
  std::set<std::string> paths;
  for (const auto& project : list) paths.insert(project.worktree);
  for (const auto& project : list) {
    const std::vector<OCProjectDirectory> directories = co_await projectDirectories(project.id);
    for (const auto& directory : directories) paths.insert(directory.directory);
  }
  co_return std::vector<std::string>(paths.begin(), paths.end());
}

Task<OCSession> OpenCodeConnection::createSession(std::string directory, std::string title,
                                                  std::optional<std::string> agent) {
  const bool v2 = dialect() == OCWireDialect::v2;
  // The v2 path does not name the directory, which reaches the server only through `createBody`;
  // v1 puts it in the query.
  const std::string path = v2 ? std::string("api/session") : "session" + directoryQuery(directory);
  const std::string body = createBody(v2, title, agent, directory);
  const std::string answer = co_await postJSON(path, body);
  OCSession session = decodingAs("OCSession", [&] { return v2 ? decodeOCSessionEnvelope(answer) : decodeOCSession(answer); });
  // Done before returning, so the new session is already in the reducer and announced when the
  // caller gets its id.
  adoptCreatedSession(session);
  co_return session;
}

void OpenCodeConnection::adoptCreatedSession(const OCSession& session) {
  const domain::AgentSummary summary = OpenCodeReducer::mapSession(session, descriptor_.id);
  {
    std::lock_guard lock(lock_);
    reducer_.adopt(summary);
  }
  emit(domain::sync_event::AgentChanged{summary});
  domain::ThreadControlState control;
  // Both sets are assigned although empty: this states that the new session has no running turn
  // and no open permission request.
  control.activeTurnIDs = domain::TextSet{};
  control.pendingPermissionIDs = domain::TextSet{};
  emit(domain::sync_event::ControlObserved{summary.id, control});
}

Task<void> OpenCodeConnection::deleteSession(std::string sessionID) {
  const std::string path = apiPath(pathOf("session", sessionID));
  try {
    co_await fetchData("DELETE", path);
  } catch (const OpenCodeError& error) {
    // A 404 counts as success, which makes a repeated delete harmless. Every other failure is
    // passed on, since the session may still exist.
    if (error.kind() != OpenCodeErrorCode::http || error.status() != 404) throw;
    // Already gone: that is what was asked for.
  }
}

Task<OpenCodeCatalog> openCodeCatalog(std::shared_ptr<OpenCodeConnection> connection) {
  OpenCodeCatalog catalog;
  // Read before the directory requests, so it tells the state at the start of the call. The
  // directories are requested even when the connection is not online, and a failure there yields
  // no catalog at all.
  catalog.online = connection->state() == domain::ConnectionState::online;
  catalog.directories = co_await connection->creationDirectories();
  co_return catalog;
}

// --- the creation source -------------------------------------------------------------------

std::string OpenCodeThreadCreation::operationTitle(std::string_view operationID) {
  return std::string(operationTitlePrefix) + std::string(operationID);
}

OpenCodeThreadCreation::OpenCodeThreadCreation(std::string hostID, Functions functions)
    : hostID_(std::move(hostID)), functions_(std::move(functions)) {}

std::shared_ptr<OpenCodeThreadCreation> OpenCodeThreadCreation::over(const std::shared_ptr<OpenCodeConnection>& connection) {
  // The functions hold the connection weakly, so this source does not keep it alive. Each call
  // takes a strong reference for its own duration, and throws if the connection is gone.
  std::weak_ptr<OpenCodeConnection> weak = connection;
  const auto locked = [weak] {
    auto strong = weak.lock();
    if (!strong) throw OpenCodeError::nonHTTPResponse();
    return strong;
  };
  Functions functions;
  functions.createSession = [locked](std::string directory, std::string title,
                                     std::optional<std::string> agent) -> Task<OCSession> {
    auto connection = locked();
    co_return co_await connection->createSession(std::move(directory), std::move(title), std::move(agent));
  };
  functions.listSessions = [locked]() -> Task<std::vector<OCSession>> {
    auto connection = locked();
    co_return co_await connection->listSessions();
  };
  functions.deleteSession = [locked](std::string sessionID) -> Task<void> {
    auto connection = locked();
    co_await connection->deleteSession(std::move(sessionID));
  };
  functions.admitDirectory = [locked](std::string directory) -> Task<bool> {
    auto connection = locked();
    const std::vector<std::string> offered = co_await connection->creationDirectories();
    // Compares the exact text, so "/a/" is not admitted when the server offers "/a". The list is
    // fetched anew for each creation.
    co_return std::find(offered.begin(), offered.end(), directory) != offered.end();
  };
  return std::make_shared<OpenCodeThreadCreation>(connection->descriptor().id, std::move(functions));
}

std::optional<std::string> OpenCodeThreadCreation::outgoingAgent() const {
  std::lock_guard lock(outgoingAgentLock_);
  return storedOutgoingAgent_;
}

void OpenCodeThreadCreation::setOutgoingAgent(std::optional<std::string> agent) {
  std::lock_guard lock(outgoingAgentLock_);
  storedOutgoingAgent_ = std::move(agent);
}

Task<HostCreationResult> OpenCodeThreadCreation::create(std::string operationID, domain::ThreadSelection selection) {
  // The stored agent is copied once at the start; a later `setOutgoingAgent` affects only later
  // creations.
  std::optional<std::string> agent = outgoingAgent();
  co_return co_await create(std::move(operationID), std::move(selection), std::move(agent));
}

Task<HostCreationResult> OpenCodeThreadCreation::create(std::string operationID, domain::ThreadSelection selection,
                                                        std::optional<std::string> agent) {
  // The checks that need no request come first, so a bad selection fails without reaching the
  // server. The local directory check must stay in addition to the server's list, as that list may
  // itself contain "/".
  if (selection.mode != domain::ThreadWorkMode::local) support::raise(domain::ThreadCreationError::unsupported);
  if (!selection.projectID || selection.projectID->empty()) {
    support::raise(domain::ThreadCreationError::invalidSelection);
  }
  const std::string directory = *selection.projectID;
  if (!isProjectDirectory(directory)) {
    support::raise(domain::ThreadCreationError::invalidSelection, "not a project directory");
  }
  // The function may be left empty, in which case the local check alone decides.
  if (functions_.admitDirectory) {
    const bool admitted = co_await functions_.admitDirectory(directory);
    if (!admitted) support::raise(domain::ThreadCreationError::invalidSelection, "directory not offered");
  }
  try {
    const OCSession session = co_await functions_.createSession(directory, operationTitle(operationID), agent);
    co_return domain::HostCreationCreated{domain::ConversationKey{hostID_, session.id}, std::nullopt, std::nullopt};
  } catch (const OpenCodeError& error) {
    // A status from 400 to 499 is the server's refusal and becomes a result, for instance
    // "http-403". Anything else is thrown on: after a 500 or a lost connection it is open whether
    // the session was created, and `lookup` can settle that.
    if (error.kind() != OpenCodeErrorCode::http || error.status() < 400 || error.status() > 499) throw;
    co_return domain::HostCreationFailed{"http-" + std::to_string(error.status()), std::nullopt};
  }
}

Task<HostCreationResult> OpenCodeThreadCreation::lookup(std::string operationID, std::optional<std::string> remoteID) {
  const std::vector<OCSession> sessions = co_await functions_.listSessions();
  // With an id the title plays no part, so a session that was renamed since is still found. A
  // missing id gives unknown, without falling back to the title.
  if (remoteID) {
    for (const auto& session : sessions) {
      if (session.id == *remoteID) {
        co_return domain::HostCreationCreated{domain::ConversationKey{hostID_, *remoteID}, std::nullopt, std::nullopt};
      }
    }
    co_return domain::HostCreationUnknown{};
  }
  // The exact title: "op1" must not find the session of "op10".
  const std::string title = operationTitle(operationID);
  // The pointers refer into `sessions`, which must stay unchanged until the result is built.
  std::vector<const OCSession*> matches;
  for (const auto& session : sessions) {
    if (session.title == title) matches.push_back(&session);
  }
  // Two sessions with the same title cannot be told apart, so neither is picked.
  if (matches.size() >= 2) co_return domain::HostCreationFailed{"creation-conflict", std::nullopt};
  if (matches.size() == 1) {
    co_return domain::HostCreationCreated{domain::ConversationKey{hostID_, matches.front()->id}, std::nullopt,
                                          std::nullopt};
  }
  co_return domain::HostCreationUnknown{};
}

Task<domain::HostCreationCancellationResult> OpenCodeThreadCreation::cancel(std::string operationID,
                                                                            std::optional<std::string> remoteID) {
  // A known id is deleted directly, without listing the sessions first.
  if (remoteID) {
    co_await functions_.deleteSession(*remoteID);
    co_return domain::HostCreationCancellationResult::canceled;
  }
  const HostCreationResult found = co_await lookup(operationID, std::nullopt);
  if (const auto* created = std::get_if<domain::HostCreationCreated>(&found)) {
    co_await functions_.deleteSession(created->key.agentID);
    co_return domain::HostCreationCancellationResult::canceled;
  }
  // The only failure `lookup` returns is the title conflict. Nothing is deleted then, and the
  // answer stays open. When no session was found there is nothing to delete, which counts as
  // canceled.
  if (std::holds_alternative<domain::HostCreationFailed>(found)) co_return domain::HostCreationCancellationResult::unknown;
  co_return domain::HostCreationCancellationResult::canceled;
}

Task<HostCreationResult> OpenCodeThreadCreation::resumePartial(std::string operationID, std::string resourceID,
                                                               domain::ThreadSelection selection) {
  (void)operationID;
  (void)resourceID;
  (void)selection;
  // The `co_return` below is what makes this function a coroutine, so the error reaches the caller
  // through the task, as in the other methods.
  support::raise(domain::ThreadCreationError::unsupported);
  co_return domain::HostCreationUnknown{};
}

}  // namespace varn::opencode
