/*
 * Serves thread creation by translating it into calls on a shared bridge to the daemon. The
 * catalog combines two overlapping requests, while creation validates the selection, makes one
 * request and sorts its failures into results and exceptions. Lookup, cancellation and resumption
 * never contact the daemon. Operation ids are ignored throughout, so calling create twice with the
 * same id sends two creation requests.
 */
#include "bridges/happy/agent-socket/agent_socket_thread_creation.h"

#include "bridges/happy/agent-socket/agent_socket_bridge.h"
#include "support/task_handle.h"

namespace varn::happy {

using namespace domain;
using support::Task;

// Vectors compare element by element, so the same workspaces or models in a different order make
// two catalogs unequal.
bool operator==(const AgentSocketThreadCreation::Catalog& a, const AgentSocketThreadCreation::Catalog& b) {
  return a.workspaces == b.workspaces && a.defaults == b.defaults && a.models == b.models;
}

AgentSocketThreadCreation::AgentSocketThreadCreation(std::shared_ptr<AgentSocketBridge> bridge, std::string hostID)
    : bridge_(std::move(bridge)), hostID_(std::move(hostID)) {}

Task<AgentSocketThreadCreation::Catalog> AgentSocketThreadCreation::catalog() {
  const support::Executor executor = co_await boost::asio::this_coro::executor;
  // The lambda holds its own shared pointer, so the bridge outlives this object if the request is
  // still running.
  support::TaskHandle<AgentConfig> configuring =
      support::spawn(executor, [bridge = bridge_]() -> Task<AgentConfig> { co_return co_await bridge->config(); });
  std::optional<AgentSnapshot> snapshot;
  std::exception_ptr snapshotFailure;
  // The exception is stored because C++ forbids co_await inside a catch handler, and the cleanup
  // below has to await.
  try {
    auto bootstrapping = bridge_->bootstrap();
    snapshot = co_await std::move(bootstrapping);
  } catch (...) {
    snapshotFailure = std::current_exception();
  }
  if (snapshotFailure) {
    // Cancelling and then awaiting lets the configuration request finish before the snapshot's
    // error, which takes precedence, is rethrown.
    configuring.cancel();
    try {
      co_await configuring.value();
    } catch (...) {
      // The configuration's own outcome no longer matters.
    }
    std::rethrow_exception(snapshotFailure);
  }
  Catalog catalog;
  for (const AgentWorkspace& workspace : snapshot->workspaces) {
    if (workspace.isActive()) catalog.workspaces.push_back(workspace);
  }
  // A configuration failure surfaces only here, once the snapshot has succeeded.
  const AgentConfig config = co_await configuring.value();
  catalog.defaults = config.defaults;
  catalog.models = config.models;
  co_return catalog;
}

Task<HostCreationResult> AgentSocketThreadCreation::create(std::string operationID, ThreadSelection selection) {
  (void)operationID;
  // Both checks run before the bridge is called, so a rejected selection creates no agent.
  if (selection.mode != ThreadWorkMode::local) support::raise(ThreadCreationError::unsupported);
  if (!selection.projectID || selection.projectID->empty()) support::raise(ThreadCreationError::invalidSelection);
  std::optional<AgentSnapshotAgent> agent;
  std::exception_ptr failure;
  try {
    auto creating = bridge_->createAgent(*selection.projectID, std::nullopt);
    agent = co_await std::move(creating);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const std::optional<AgentBridgeError> error = agentBridgeErrorOf(failure);
    // A 404 becomes the result "daemon-http-404", whereas a 503 or a non-HTTP failure is rethrown
    // to the caller.
    if (error && error->kind() == AgentBridgeErrorCode::http && error->status() >= 400 && error->status() <= 499) {
      co_return HostCreationFailed{"daemon-http-" + std::to_string(error->status()), std::nullopt};
    }
    std::rethrow_exception(failure);
  }
  co_return HostCreationCreated{ConversationKey{hostID_, agent->id}, std::nullopt, std::nullopt};
}

Task<HostCreationResult> AgentSocketThreadCreation::lookup(std::string operationID, std::optional<std::string> remoteID) {
  (void)operationID;
  co_return HostCreationUnknown{std::move(remoteID)};
}

Task<HostCreationCancellationResult> AgentSocketThreadCreation::cancel(std::string operationID,
                                                                       std::optional<std::string> remoteID) {
  (void)operationID;
  (void)remoteID;
  co_return HostCreationCancellationResult::unsupported;
}

Task<HostCreationResult> AgentSocketThreadCreation::resumePartial(std::string operationID, std::string resourceID,
                                                                  ThreadSelection selection) {
  (void)operationID;
  (void)resourceID;
  (void)selection;
  support::raise(ThreadCreationError::unsupported);
  // Never reached, but the co_return makes this function a coroutine, so the error arrives through
  // the awaited task.
  co_return HostCreationUnknown{};
}

}  // namespace varn::happy
