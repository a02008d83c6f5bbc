// Host-setup authentication: frames to the latest ready device, answers taken
// only from the device a request went to, secrets never logged; the setters.

#include <gtest/gtest.h>

#include "connector/engine/engine_setters.h"
#include "connector/engine/tests/engine_fakes.h"

namespace host_setup_test {

using namespace engine_fakes;
using namespace varn;

support::Bytes bytes(std::string_view text) { return support::Bytes(text.begin(), text.end()); }

struct Answers {
  std::vector<std::pair<std::string, std::string>> decisions;
  std::vector<std::pair<std::string, std::string>> credentials;
};

void installHandlers(Harness& h, const std::shared_ptr<Answers>& answers) {
  h.engine->setHostSetupAuthHandlers(
      [answers](std::string id, std::string value) -> support::Task<bool> {
        answers->decisions.emplace_back(std::move(id), std::move(value));
        co_return true;
      },
      [answers](std::string id, std::string value) -> support::Task<bool> {
        answers->credentials.emplace_back(std::move(id), std::move(value));
        co_return true;
      });
}

TEST(HostSetup, AuthFramesReachTheLatestReadyDeviceOrAreIgnored) {
  struct Case {
    const char* name;
    std::string frame;
    bool pending;
  };
  const std::vector<Case> cases = {
      {"a request", R"({"kind":"authRequest","requestID":"r1","eco":"paseo"})", true},
      {"no request id", R"({"kind":"authRequest"})", false},
      {"request id not a string", R"({"kind":"authRequest","requestID":7})", false},
      {"no kind", R"({"requestID":"r1"})", false},
      {"another kind", R"({"kind":"authOther","requestID":"r1"})", false},
      {"not an object", R"(["authRequest","r1"])", false},
      {"not JSON", "{kind", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.hostSetup->readyDevice = "device-a";
    h.run(h.engine->publishHostSetupAuth(bytes(c.frame)));
    EXPECT_EQ(h.hostSetup->pending.size(), c.pending ? 1u : 0u);
    if (c.pending) {
      EXPECT_EQ(h.hostSetup->pending.at("r1"), std::make_pair(bytes(c.frame), std::string("device-a")));
    }
  }
  // Without a ready device a request is dropped.
  Harness h;
  EXPECT_FALSE(h.run(h.engine->hasCloudSetupDevice()));
  h.run(h.engine->publishHostSetupAuth(bytes(R"({"kind":"authRequest","requestID":"r1"})")));
  EXPECT_TRUE(h.hostSetup->pending.empty());
}

TEST(HostSetup, AnswersCountOnlyFromTheDeviceAsked) {
  Harness h;
  auto answers = std::make_shared<Answers>();
  installHandlers(h, answers);
  h.hostSetup->readyDevice = "device-a";
  h.run(h.engine->publishHostSetupAuth(bytes(R"({"kind":"authRequest","requestID":"r1"})")));
  h.hostSetup->readyDevice = "device-b";  // a later device became ready
  h.run(h.engine->publishHostSetupAuth(bytes(R"({"kind":"authRequest","requestID":"r2"})")));
  EngineSetters& setters = h.core().setters();

  struct Case {
    const char* name;
    std::string requestID;
    std::string device;
    bool credential;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"secret from another ready device", "r1", "device-b", true, false},
      {"decision from the device asked", "r1", "device-a", false, true},
      {"a second answer once one was accepted", "r1", "device-a", true, false},
      {"decision for a request never made", "r9", "device-a", false, false},
      {"decision from an empty device id", "r2", "", false, false},
      {"secret for the second request from its device", "r2", "device-b", true, true},
      {"the same secret again", "r2", "device-b", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string value = c.credential ? "s3cret-" + std::string(c.name) : "approve";
    const bool accepted = c.credential ? h.run(setters.answerHostSetupCredential(c.requestID, value, c.device))
                                       : h.run(setters.answerHostSetupDecision(c.requestID, value, c.device));
    EXPECT_EQ(accepted, c.accepted);
  }
  EXPECT_EQ(answers->decisions, (std::vector<std::pair<std::string, std::string>>{{"r1", "approve"}}));
  EXPECT_EQ(answers->credentials.size(), 1u);
  EXPECT_EQ(h.log->count("hostSetupAnswerRefused"), 5u);
  // No record carries a secret, refused or not.
  for (const auto& record : h.log->records()) EXPECT_EQ(record.jsonLine().find("s3cret"), std::string::npos);

  // A withdrawn request takes no more answers, whichever way it was withdrawn.
  h.run(h.engine->publishHostSetupAuth(bytes(R"({"kind":"authRequest","requestID":"r3"})")));
  h.run(h.engine->publishHostSetupAuth(bytes(R"({"kind":"authRequest","requestID":"r4"})")));
  h.run(h.engine->publishHostSetupAuth(bytes(R"({"kind":"authCancel","requestID":"r3"})")));
  h.run(h.engine->retireHostSetupAuth("r4", "timeout"));
  EXPECT_FALSE(h.run(setters.answerHostSetupDecision("r3", "approve", "device-b")));
  EXPECT_FALSE(h.run(setters.answerHostSetupCredential("r4", "s3cret", "device-b")));
  EXPECT_TRUE(h.hostSetup->cancellations.count("r3"));
  EXPECT_TRUE(h.hostSetup->cancellations.count("r4"));
  EXPECT_EQ(answers->decisions.size(), 1u);
}

TEST(HostSetup, WithoutHandlersAnAnswerFromTheDeviceAskedIsNotAccepted) {
  Harness h;
  h.hostSetup->readyDevice = "device-a";
  h.run(h.engine->publishHostSetupAuth(bytes(R"({"kind":"authRequest","requestID":"r1"})")));
  EXPECT_FALSE(h.run(h.core().setters().answerHostSetupDecision("r1", "approve", "device-a")));
}

}  // namespace host_setup_test
