#pragma once
// Test helpers of the Happy bridge: a Happy machine stand-in whose "bash"
// method runs git on this machine through the project's process runner (the
// command line split as a POSIX shell would split the quoted words), and a
// scripted machine RPC that answers from a table.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridges/happy/bridge/happy_machine_rpc.h"
#include "support/json_fwd.h"

namespace varn::happy::testing {

// Splits a command line the way a POSIX shell splits words: blanks separate,
// single quotes keep everything up to the next single quote, a backslash
// outside quotes keeps the next character. Anything the shell would read as
// an operator (";", "|", "&", "$", "`", "<", ">", "(", ")") outside quotes
// makes the answer empty: the stand-in refuses to run it.
std::vector<std::string> shellWords(const std::string& line);

struct MachineCall {
  std::string machineID;
  std::string method;
  std::string request;  // the request's bytes as text
};

// A machine whose "bash" runs /usr/bin/git through the process runner; every
// call is recorded.
struct GitMachine {
  std::shared_ptr<std::vector<MachineCall>> calls = std::make_shared<std::vector<MachineCall>>();
  HappyMachineRPC rpc() const;
  std::vector<std::string> commands() const;  // the "command" of each call
};

// Answers each call with `answer(call)`; records the calls.
struct ScriptedMachine {
  std::shared_ptr<std::vector<MachineCall>> calls = std::make_shared<std::vector<MachineCall>>();
  std::function<std::string(const MachineCall&)> answer;
  HappyMachineRPC rpc() const;
};

}  // namespace varn::happy::testing
