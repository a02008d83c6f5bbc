// A listener in a process of its own (peer_protocol_test_listener), reached by
// a phone in this process through the RPC client, directly and through
// varn-peer-relay: a request, a framed subscription and a streamed message
// send cross the process boundary.

#include <gtest/gtest.h>

#include <sstream>

#include "peer-bindings/irpc_client.h"
#include "peer-bindings/tests/binding_test_support.h"
#include "peer-protocol/json_frame.h"
#include "peer-protocol/tests/canned_peer_server.h"

namespace varn::peer_protocol {
namespace cross_process_test {

using peer_bindings::IrohPathMode;
using peer_bindings::testing::await;
using support::Bytes;

// Runs the same scenario once per path mode, with a fresh io_context for each run.
class CrossProcessTest : public ::testing::TestWithParam<IrohPathMode> {
 protected:
  boost::asio::io_context io;
};

TEST_P(CrossProcessTest, APhoneReachesAListenerInAnotherProcess) {
  auto& relay = peer_bindings::testing::sharedRelay();
  // The identity is made before the child starts, because the child takes the phone's endpoint id
  // as an argument.
  const Bytes phoneSecret = peer_bindings::generateIdentity();
  peer_bindings::testing::ChildProcess listener(
      {VARN_TEST_LISTENER, relay.url(), peer_bindings::endpointIdentity(phoneSecret)});
  std::istringstream line(listener.readLine());
  std::string id;
  std::string direct;
  line >> id >> direct;
  // Stops here if the child printed no usable line, instead of failing later in a call to an empty
  // id.
  ASSERT_EQ(id.size(), 64u);

  peer_bindings::IRPCClient phone(io.get_executor(), {phoneSecret, {id, relay.url(), {direct}}, GetParam()});
  const Bytes check = requestBody(LinkCheckRequest(true, support::Uuid::random()));
  const auto receipt = await(io, phone.call(check, 30'000));
  EXPECT_EQ(decodeMessage<LinkCheckResponse>(receipt.bytes).hostName, "test-mac");
  // Shows that the call really took the path the mode asks for.
  EXPECT_EQ(receipt.lastPath, GetParam() == IrohPathMode::directOnly ? "udp" : "relay");

  const Bytes watch = requestBody(TimelineWatchRequest("agent-1", std::nullopt, std::nullopt, std::nullopt));
  auto subscription = await(io, phone.subscribe(watch, 30'000));
  // The server sends a head and then an update; only the first frame is read.
  EXPECT_EQ(support::toString(IRPCJSONFrame::decode(*await(io, subscription->next()))), testing::kHeadJson);

  // 20,000 bytes exceed the 4,096 a plain request may carry, so the message has to be streamed.
  // The prefix of the answer proves it: a plain send would come back as "sent:".
  const MessageSendRPC message("agent-1", "m-1", std::string(20'000, 'y'), {}, std::nullopt);
  EXPECT_EQ(support::toString(await(io, sendMessage(phone, message))), "streamed:20000");

  // The phone closes before the listener's input does, so the connection is ended from this side
  // while the child still runs.
  await(io, phone.close());
  listener.closeInput();
  EXPECT_TRUE(peer_bindings::testing::drain(io));
}

INSTANTIATE_TEST_SUITE_P(Paths, CrossProcessTest, ::testing::Values(IrohPathMode::directOnly, IrohPathMode::relayOnly),
                         [](const auto& info) { return std::string(support::rawValue(info.param)); });

}  // namespace cross_process_test
}  // namespace varn::peer_protocol
