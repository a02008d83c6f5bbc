#include "bridges/happy/bridge/tests/happy_bridge_test_support.h"
#include "support/json_library.h"

#include <fcntl.h>
#include <unistd.h>

#include "git/process_runner.h"
#include "support/clock.h"
#include "support/error.h"

namespace varn::happy::testing {

std::vector<std::string> shellWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\'') {
      const std::size_t end = line.find('\'', i + 1);
      if (end == std::string::npos) return {};
      word += line.substr(i + 1, end - i - 1);
      inWord = true;
      i = end;
    } else if (c == '\\') {
      if (i + 1 >= line.size()) return {};
      word += line[++i];
      inWord = true;
    } else if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else if (std::string_view(";|&$`<>()\n\"").find(c) != std::string_view::npos) {
      return {};
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

namespace {

support::Task<support::Bytes> runBash(std::string requestText) {
  const support::Json request = support::parseJson(requestText);
  std::vector<std::string> words = shellWords(request.at("command").get<std::string>());
  support::Json answer = support::Json::object();
  if (words.empty() || words.front() != "git") {
    answer["success"] = false;
    answer["error"] = "refused";
    co_return support::toBytes(support::writeJson(answer));
  }
  words.erase(words.begin());
  const std::string cwd = request.contains("cwd") ? request.at("cwd").get<std::string>() : std::string("/");
  const int directory = ::open(cwd.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  git::ProcessSpec spec;
  spec.program = "/usr/bin/git";
  spec.arguments = std::move(words);
  const char* home = std::getenv("HOME");
  spec.environment = {"PATH=/usr/bin:/bin", std::string("HOME=") + (home ? home : "/"), "LC_ALL=C",
                      "GIT_TERMINAL_PROMPT=0", "GIT_CONFIG_NOSYSTEM=1", "GIT_AUTHOR_NAME=Test",
                      "GIT_AUTHOR_EMAIL=test@example.com", "GIT_COMMITTER_NAME=Test",
                      "GIT_COMMITTER_EMAIL=test@example.com"};
  spec.directory = directory;
  spec.timeout = std::chrono::milliseconds(request.at("timeout").get<std::int64_t>());
  const std::shared_ptr<support::Clock> clock = support::systemClock();
  const git::ProcessResult result = co_await git::runProcess(spec, *clock);
  if (directory >= 0) ::close(directory);
  if (result.timedOut) {
    answer["success"] = false;
    answer["error"] = "Command timed out after a while";
  } else {
    answer["success"] = result.end == git::ProcessResult::End::exited && result.status == 0;
    answer["exitCode"] = result.status;
    answer["stdout"] = result.stdout;
    answer["stderr"] = result.stderr;
  }
  co_return support::toBytes(support::writeJson(answer));
}

}  // namespace

HappyMachineRPC GitMachine::rpc() const {
  auto recorded = calls;
  return [recorded](std::string machineID, std::string method, support::Bytes request) -> support::Task<support::Bytes> {
    recorded->push_back(MachineCall{machineID, method, support::toString(request)});
    if (method != "bash") support::raise(support::DecodeErrorKind::dataCorrupted, "unknown method");
    std::string text = support::toString(request);
    co_return co_await runBash(std::move(text));
  };
}

std::vector<std::string> GitMachine::commands() const {
  std::vector<std::string> commands;
  for (const MachineCall& call : *calls) {
    commands.push_back(support::parseJson(call.request).at("command").get<std::string>());
  }
  return commands;
}

HappyMachineRPC ScriptedMachine::rpc() const {
  auto recorded = calls;
  auto answering = answer;
  return [recorded, answering](std::string machineID, std::string method,
                               support::Bytes request) -> support::Task<support::Bytes> {
    MachineCall call{machineID, method, support::toString(request)};
    recorded->push_back(call);
    co_return support::toBytes(answering(call));
  };
}

}  // namespace varn::happy::testing
