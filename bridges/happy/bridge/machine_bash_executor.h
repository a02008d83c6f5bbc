#pragma once
// git on a Happy machine: a `GitCommandExecutor` that sends the rendered
// command line to the machine's shell through the machine RPC method "bash"
// and reads the machine's JSON answer.
//
//   request  {"command": <the command line>, "timeout": <ms>, "cwd": <dir, when not empty>}
//   answer   {"success": bool, "exitCode": int, "stdout": str, "stderr": str, "error": str}
//
// The command line is `GitCommand::render()` with every word that is not
// shell-inert in single quotes (`GitShellQuoting::quoteWords`): the machine
// runs it through a shell, so no word of it can be read as shell syntax.
// Rendering already refuses payloads outside the inert character set; the
// quoting covers the fixed words (the listing's format, "^{commit}").
//
// Failures: a render error passes unchanged and nothing is sent; a failed
// RPC or an unreadable answer is `GitTransportFailure::rpcFailure`; a timeout
// the machine reports ("Command timed out" in "error") is `timeout`; a
// non-zero exit code is an outcome. A completed run writes one
// "machine_bash" line (category "bridge.happy").
//
// A value without mutable state; any number of runs at once, from any task.

#include <string>

#include "bridges/happy/bridge/happy_machine_rpc.h"
#include "git/git_command_executor.h"

namespace varn::happy {

class MachineBashExecutor final : public git::GitCommandExecutor {
 public:
  static constexpr std::string_view kMethod = "bash";

  MachineBashExecutor(std::string machineID, HappyMachineRPC machineRPC);

  const std::string& machineID() const noexcept { return machineID_; }

  support::Task<git::GitOutcome> run(git::GitCommand command, std::string cwd, double timeoutSeconds) const override;

  // The request's bytes for a command (rendered and quoted), a directory and
  // a timeout; throws the render error, or `rpcFailure` for a timeout that is
  // not a finite number of milliseconds within 64 bits.
  static support::Bytes request(const git::GitCommand& command, const std::string& cwd, double timeoutSeconds);
  // The outcome of an answer; throws as `run` does.
  static git::GitOutcome outcome(support::ByteView answer);

 private:
  std::string machineID_;
  HappyMachineRPC machineRPC_;
};

}  // namespace varn::happy
