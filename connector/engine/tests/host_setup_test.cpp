// Host-setup authentication: frames to the latest ready device, withdrawals.
// Which device may answer is the host-setup state's rule, tested with the
// mutations.

#include <gtest/gtest.h>

#include "connector/engine/engine_setters.h"
#include "connector/engine/tests/engine_fakes.h"

namespace host_setup_test {

using namespace engine_fakes;
using namespace varn;

// Publishes raw authentication frames through the engine and reads what reached the fake
// host-setup state. A request becomes pending for the device that is ready at that moment, while a
// malformed frame or a missing device leaves nothing behind. Withdrawals are followed along both
// routes, a cancel frame and a direct retire call, into the same set of cancellations.
support::Bytes bytes(std::string_view text) { return support::Bytes(text.begin(), text.end()); }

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
    // A new harness for each case keeps the request left pending by the first one out of the
    // counts of the rest.
    Harness h;
    // The ready device is set before publishing, so an ignored frame can only be the fault of its
    // content.
    h.hostSetup->readyDevice = "device-a";
    h.run(h.engine->publishHostSetupAuth(bytes(c.frame)));
    EXPECT_EQ(h.hostSetup->pending.size(), c.pending ? 1u : 0u);
    if (c.pending) {
      // The frame is kept byte for byte, eco field included, next to the device it was meant for.
      EXPECT_EQ(h.hostSetup->pending.at("r1"), std::make_pair(bytes(c.frame), std::string("device-a")));
    }
  }
  // Without a ready device a request is dropped.
  Harness h;
  EXPECT_FALSE(h.run(h.engine->hasCloudSetupDevice()));
  h.run(h.engine->publishHostSetupAuth(bytes(R"({"kind":"authRequest","requestID":"r1"})")));
  EXPECT_TRUE(h.hostSetup->pending.empty());
}

TEST(HostSetup, AWithdrawnRequestIsRetiredWhicheverWayItWasWithdrawn) {
  Harness h;
  h.hostSetup->readyDevice = "device-a";
  h.run(h.engine->publishHostSetupAuth(bytes(R"({"kind":"authRequest","requestID":"r3"})")));
  h.run(h.engine->publishHostSetupAuth(bytes(R"({"kind":"authRequest","requestID":"r4"})")));
  // Here the frame's own kind withdraws r3, while r4 goes through a call that also carries a
  // reason. Both requests were published first, so each withdrawal meets a request it can match.
  h.run(h.engine->publishHostSetupAuth(bytes(R"({"kind":"authCancel","requestID":"r3"})")));
  h.run(h.engine->retireHostSetupAuth("r4", "timeout"));
  EXPECT_TRUE(h.hostSetup->cancellations.count("r3"));
  EXPECT_TRUE(h.hostSetup->cancellations.count("r4"));
}

}  // namespace host_setup_test
