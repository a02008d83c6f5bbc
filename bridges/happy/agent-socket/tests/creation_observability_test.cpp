/*
 * Checks the exact log records that thread creation writes, by swapping the process's default log
 * store for one in memory. Each call writes a record and the test reads back the newest, so a call
 * and its expectations must stay together.
 */
#include <gtest/gtest.h>

#include "bridges/happy/agent-socket/creation_observability.h"
#include "observability/log_store.h"
#include "support/json_codec.h"

namespace varn::happy {
namespace creation_observability_test {

namespace CO = CreationObservability;

// Captures the records written through the default store while it lives.
struct CapturedLog {
  std::shared_ptr<observability::MemoryLogSink> sink = std::make_shared<observability::MemoryLogSink>(50);
  // Initialized before the constructor body replaces the default store, so this is the store the
  // destructor puts back.
  std::shared_ptr<observability::LogStore> previous = observability::LogStore::current();
  CapturedLog() {
    observability::LogStore::setDefault(
        std::make_shared<observability::LogStore>(std::vector<std::shared_ptr<observability::LogSink>>{sink},
                                                  observability::LogLevel::debug));
  }
  ~CapturedLog() { observability::LogStore::setDefault(previous); }
  // The newest record, parsed; at least one must have been written.
  support::Json last() const { return support::parseJson(sink->snapshot().back()); }
};

TEST(CreationObservability, WritesOneRecordPerStepOutcomeAndCommand) {
  CapturedLog log;
  const std::string operation = "0123456789ABCDEF-operation";
  CO::step(CO::Step::branchSwitch, operation);
  support::Json record = log.last();
  EXPECT_EQ(record["category"], "bridge.happy");
  EXPECT_EQ(record["level"], "info");
  EXPECT_EQ(record["message"], "creation_step");
  // The operation id is cut to its first 12 characters; a shorter one such as "short" stays whole.
  EXPECT_EQ(record["corr"], "0123456789AB");
  EXPECT_EQ(record["fields"], support::parseJson(R"({"step":"switch"})"));

  // Optional arguments appear as fields only when given. Numbers are written as strings, and the
  // commit is cut to 7 characters: "abcdef0123" becomes "abcdef0".
  CO::step(CO::Step::resolveRef, operation, 12, "conflict", CO::refKind("refs/remotes/origin/main"),
           CO::commitPrefix("abcdef0123"));
  EXPECT_EQ(log.last()["fields"],
            support::parseJson(R"({"code":"conflict","commit":"abcdef0","durationMs":"12","refKind":"remote","step":"resolveRef"})"));
  CO::terminal(CO::TerminalOutcome::failed, "short", std::string(CO::code(domain::ThreadCreationError::branchSetupFailed)));
  EXPECT_EQ(log.last()["corr"], "short");
  EXPECT_EQ(log.last()["fields"], support::parseJson(R"({"code":"branchSetupFailed","outcome":"failed"})"));
  CO::machineBash(git::GitCommand::listBranches(40), 0, 7);
  // A command record belongs to no operation, so the key is absent rather than empty.
  EXPECT_FALSE(log.last().contains("corr"));
  EXPECT_EQ(log.last()["fields"], support::parseJson(R"({"command":"listBranches","durationMs":"7","exitCode":"0"})"));

  EXPECT_EQ(CO::refKind("refs/heads/main"), CO::RefKind::local);
  // Only branch refs have a kind here: a tag and a bare name both give nothing.
  EXPECT_FALSE(CO::refKind("refs/tags/v1"));
  EXPECT_FALSE(CO::refKind("main"));
  EXPECT_EQ(CO::commandKind(git::GitCommand::switchBranch("refs/heads/x")), "switchBranch");
  EXPECT_EQ(CO::idPrefix("abc"), "abc");
  EXPECT_EQ(support::rawValue(CO::Step::branchSwitch), "switch");
  EXPECT_GE(CO::elapsedMs(CO::start()), 0);
}

}  // namespace creation_observability_test
}  // namespace varn::happy
