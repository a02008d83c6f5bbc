/*
 * Turns a git command into a JSON request for a machine's shell, sends it and converts the JSON
 * answer into an outcome or a transport failure. `run` ties the two static halves together:
 * `request` builds the bytes before anything is sent, and `outcome` interprets what comes back.
 * Neither half needs a machine, so both can be used on their own.
 */
#include "bridges/happy/bridge/machine_bash_executor.h"
#include "support/json_library.h"

#include <cmath>
#include <limits>

#include "bridges/happy/agent-socket/creation_observability.h"
#include "bridges/happy/bridge/happy_json_reading.h"
#include "support/error.h"

namespace varn::happy {

namespace jr = json_reading;
using git::GitTransportFailure;

MachineBashExecutor::MachineBashExecutor(std::string machineID, HappyMachineRPC machineRPC)
    : machineID_(std::move(machineID)), machineRPC_(std::move(machineRPC)) {}

support::Bytes MachineBashExecutor::request(const git::GitCommand& command, const std::string& cwd,
                                            double timeoutSeconds) {
  const git::GitRenderedCommand rendered = command.render();
  const double milliseconds = std::round(timeoutSeconds * 1000.0);
  // The bound lies just below 2^63 (about 9.22e18), so the cast to a 64-bit integer below cannot
  // overflow.
  if (!std::isfinite(milliseconds) || std::fabs(milliseconds) >= 9.2e18) {
    support::raise(GitTransportFailure::rpcFailure, "timeout out of range");
  }
  support::Json body = support::Json::object();
  body["command"] = git::GitShellQuoting::quoteWords(rendered.command);
  body["timeout"] = static_cast<std::int64_t>(milliseconds);
  if (!cwd.empty()) body["cwd"] = cwd;
  return jr::sortedBytes(body);
}

git::GitOutcome MachineBashExecutor::outcome(support::ByteView answer) {
  const std::optional<support::Json> document = jr::parseObject(answer);
  if (!document) support::raise(GitTransportFailure::rpcFailure, "bash answer is not an object");
  const std::optional<bool> success = jr::boolAt(*document, "success");
  if (!success) support::raise(GitTransportFailure::rpcFailure, "bash answer without success");
  git::GitOutcome result;
  result.stdout = jr::stringAt(*document, "stdout").value_or("");
  result.stderr = jr::stringAt(*document, "stderr").value_or("");
  const std::optional<std::int64_t> exitCode = jr::intAt(*document, "exitCode");
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  if (*success) {
    // A success without an exit code becomes -1, not 0, so it is not mistaken for a clean exit.
    result.exitCode = static_cast<std::int32_t>(std::clamp(exitCode.value_or(-1), kMin, kMax));
    return result;
  }
  // Checked before the exit code, so a reported timeout stays a timeout even when a code comes
  // with it.
  if (const std::optional<std::string> error = jr::stringAt(*document, "error");
      error && error->find("Command timed out") != std::string::npos) {
    support::raise(GitTransportFailure::timeout, "machine reported a timeout");
  }
  // A failed command with a real code, such as git's 128, is an ordinary outcome for the caller to
  // judge; only a missing or negative code counts as a transport failure.
  if (!exitCode || *exitCode < 0) support::raise(GitTransportFailure::rpcFailure, "bash failed without exit code");
  result.exitCode = static_cast<std::int32_t>(std::min(*exitCode, kMax));
  return result;
}

support::Task<git::GitOutcome> MachineBashExecutor::run(git::GitCommand command, std::string cwd,
                                                        double timeoutSeconds) const {
  support::Bytes body = request(command, cwd, timeoutSeconds);
  const support::Instant started = CreationObservability::start();
  support::Bytes answer;
  // Only the RPC is wrapped: errors from `request` and `outcome` keep their own type and detail.
  try {
    std::string machine = machineID_;
    std::string method(kMethod);
    answer = co_await machineRPC_(std::move(machine), std::move(method), std::move(body));
  } catch (const std::exception& error) {
    // Cancellation must stay recognisable to callers, so it is not turned into an RPC failure.
    if (support::isCancellation(error)) throw;
    support::raise(GitTransportFailure::rpcFailure, "machine rpc failed");
  }
  git::GitOutcome result = outcome(answer);
  CreationObservability::machineBash(command, result.exitCode, CreationObservability::elapsedMs(started));
  co_return result;
}

}  // namespace varn::happy
