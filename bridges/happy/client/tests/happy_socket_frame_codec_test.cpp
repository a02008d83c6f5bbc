/*
 * Checks the socket frame codec from text to value: how packets are classified, how
 * acknowledgement ids and RPC requests are read, and how an acknowledgement is written. A stored
 * corpus then goes through the shared fuzz check.
 */
#include <gtest/gtest.h>

#include "bridges/happy/client/fuzz/socket_frame_fuzz.h"
#include "bridges/happy/client/happy_socket_frame_codec.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::happy {
namespace happy_socket_frame_codec_test {

namespace codec = HappySocketFrameCodec;
using Frame = HappySocketApplicationFrame;

Frame event(std::string name, std::string payload) {
  return {socket_frame::Event{std::move(name), support::toBytes(payload)}};
}

TEST(HappySocketFrameCodec, DecodesEachPacketKind) {
  // Event payloads come out rewritten, with sorted keys, and an event without an argument gets {}.
  // Connect and acknowledgement payloads keep their text, as the space in [{"ok":true}, 2] shows.
  // Frames that cannot be used decode to Unknown instead of throwing, among them an id too large
  // for an integer and an acknowledgement without an id.
  const struct {
    std::string text;
    Frame frame;
  } cases[] = {
      {R"(0{"sid":"x"})", {socket_frame::EngineOpen{support::toBytes(R"({"sid":"x"})")}}},
      {"2", {socket_frame::EnginePing{}}},
      {"2probe", {socket_frame::EnginePing{}}},
      {"3", {socket_frame::EnginePong{}}},
      {"3probe", {socket_frame::Unknown{}}},
      {"40", {socket_frame::SocketConnect{std::nullopt}}},
      {R"(40{"sid":"a"})", {socket_frame::SocketConnect{support::toBytes(R"({"sid":"a"})")}}},
      {R"(42["update",{"b":1,"a":[2]}])", event("update", R"({"a":[2],"b":1})")},
      {R"(427["update",{"a":1}])", event("update", R"({"a":1})")},
      {R"(42["ping"])", event("ping", "{}")},
      {R"(42["update","text"])", {socket_frame::Unknown{}}},
      {R"(42["update",5])", {socket_frame::Unknown{}}},
      {R"(42["update",[1]])", {socket_frame::Unknown{}}},
      {R"(42[7,{}])", {socket_frame::Unknown{}}},
      {R"(42/ns,["update",{}])", {socket_frame::Unknown{}}},
      {R"(4299999999999999999999["x",{}])", {socket_frame::Unknown{}}},
      {R"(42["x",{})", {socket_frame::Unknown{}}},
      {R"(4312[{"ok":true}, 2])", {socket_frame::Acknowledgement{12, support::toBytes(R"([{"ok":true}, 2])")}}},
      {R"(43[{"ok":true}])", {socket_frame::Unknown{}}},
      {R"(431{"ok":true})", {socket_frame::Unknown{}}},
      {"1", {socket_frame::Unknown{}}},
      {"41", {socket_frame::Unknown{}}},
      {R"(44{"message":"no"})", {socket_frame::Unknown{}}},
      {"6", {socket_frame::Unknown{}}},
      {"", {socket_frame::Unknown{}}},
  };
  for (const auto& c : cases) EXPECT_EQ(codec::decode(c.text), c.frame) << c.text;

  std::string huge = R"(42["big",{"x":")";
  // The frame is otherwise a valid event, so only its length makes it Unknown. The same text with
  // the id 1 inserted after "42" gives no acknowledgement id either.
  huge += std::string(codec::kMaxFrameBytes, 'a');
  huge += "\"}]";
  EXPECT_EQ(codec::decode(huge), Frame{socket_frame::Unknown{}});
  EXPECT_FALSE(codec::eventAcknowledgementID("42" + std::to_string(1) + huge.substr(2)));
}

TEST(HappySocketFrameCodec, ReadsAcknowledgementIdsAndRpcRequests) {
  // The digits between the packet type and the bracket are the id, so 4215 reads as 42 and 15. A
  // 43 packet is itself an acknowledgement and yields none.
  EXPECT_EQ(codec::eventAcknowledgementID(R"(4215["x",{}])"), 15);
  EXPECT_FALSE(codec::eventAcknowledgementID(R"(42["x",{}])"));
  EXPECT_FALSE(codec::eventAcknowledgementID(R"(4315["x",{}])"));
  // The id 9 comes from the frame prefix, and unknown keys are ignored. Without an id there would
  // be nothing to answer to, so the next frame is no request.
  EXPECT_EQ(codec::rpcRequest(R"(429["rpc-request",{"method":"m","params":"p","extra":1}])"),
            (codec::RPCRequest{"m", "p", 9}));
  EXPECT_FALSE(codec::rpcRequest(R"(42["rpc-request",{"method":"m","params":"p"}])"));
  EXPECT_FALSE(codec::rpcRequest(R"(429["rpc-request",{"method":"m","params":{}}])"));
  EXPECT_FALSE(codec::rpcRequest(R"(429["rpc-request",{"params":"p"}])"));
  EXPECT_FALSE(codec::rpcRequest(R"(429["rpc-call",{"method":"m","params":"p"}])"));
  EXPECT_EQ(codec::acknowledgementFrame(7, "ok"), R"(437["ok"])");
  // The text is written as a JSON string, so a quote inside it is escaped.
  EXPECT_EQ(codec::acknowledgementFrame(7, "a\"b"), R"(437["a\"b"])");
  EXPECT_EQ(codec::arrayPacket(R"(4212[1])"), (codec::ArrayPacket{12, "[1]"}));
  EXPECT_FALSE(codec::arrayPacket("42x[1]"));
}

TEST(HappySocketFrameCodec, Corpus) {
  support::testing::replayCorpus("bridges/happy/client/tests/corpus/socket-frame", fuzzing::checkSocketFrame, 10);
}

}  // namespace happy_socket_frame_codec_test
}  // namespace varn::happy
