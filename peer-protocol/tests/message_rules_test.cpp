// The rules of message sends, answers, git and workspace reads, forks and
// turn diffs: what is valid, how a large message is chunked, how replies are
// sliced and joined, and which replies match their requests.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <functional>

#include "pairing/workspace_files_wire.h"
#include "peer-bindings/iroh_client.h"
#include "peer-protocol/chunked_read.h"
#include "peer-protocol/peer_request.h"
#include "support/task_handle.h"

namespace varn::peer_protocol {
namespace message_rules_test {

using support::Bytes;
using support::Uuid;

// The digest length is a parameter so that a case can be one byte short of the accepted 32.
UploadedImageReference image(std::string id, std::size_t digest = 32) { return {std::move(id), Bytes(digest, 1)}; }

TEST(MessageSendRPC, TextIsPresentExactlyForAValidMessage) {
  struct Case {
    const char* name;
    MessageSendRPC message;
    bool valid;
  };
  // The fork context cases depend on this id: the same context is accepted with "creation:1" and
  // refused with "m".
  const std::string creation = "creation:1";
  // The fields are agent, message id, body, images and fork context. Bounds come in pairs, the
  // last accepted value and the first refused one, so a limit that moves by one breaks a case.
  const Case cases[] = {
      {"one image and no text", {"a", "m", "", {image("i")}, std::nullopt}, true},
      {"only blanks", {"a", "m", " \n\t ", {}, std::nullopt}, false},
      {"five images",
       {"a", "m", "x", {image("1"), image("2"), image("3"), image("4"), image("5")}, std::nullopt},
       false},
      {"two images of one id", {"a", "m", "x", {image("1"), image("1")}, std::nullopt}, false},
      {"a 31-byte digest", {"a", "m", "x", {image("1", 31)}, std::nullopt}, false},
      {"an agent of 256 bytes", {std::string(256, 'a'), "m", "x", {}, std::nullopt}, true},
      {"an agent of 257 bytes", {std::string(257, 'a'), "m", "x", {}, std::nullopt}, false},
      {"a message id of 160 bytes", {"a", std::string(160, 'm'), "x", {}, std::nullopt}, true},
      {"a message id of 161 bytes", {"a", std::string(161, 'm'), "x", {}, std::nullopt}, false},
      {"a body of 65,536 bytes", {"a", "m", std::string(65'536, 'x'), {}, std::nullopt}, true},
      {"a body of 65,537 bytes", {"a", "m", std::string(65'537, 'x'), {}, std::nullopt}, false},
      {"a body that is no UTF-8", {"a", "m", "\xFF", {}, std::nullopt}, false},
      {"a fork context", {"a", creation, "x", {}, support::toBytes("context")}, true},
      {"an empty fork context", {"a", creation, "x", {}, Bytes{}}, false},
      {"a fork context on another id", {"a", "m", "x", {}, support::toBytes("context")}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message.text().has_value(), c.valid) << c.name;
  // An image without words is valid and its text is empty but present, which callers must tell
  // apart from the missing text of an invalid message.
  EXPECT_EQ(MessageSendRPC("a", "m", "", {image("i")}, std::nullopt).text(), "");
  // An empty image list is left out of the JSON altogether.
  EXPECT_EQ(encodeMessage(MessageSendRPC("a", "m", "x", {}, std::nullopt)).find("images"), std::string::npos);
}

TEST(MessageSendStream, DocumentsTravelIn16KiBChunksWithinTheHeadersBound) {
  // 40,000 is twice 16,384 plus 7,232. An exact multiple, as on the next line, gets no empty chunk
  // at its end.
  EXPECT_EQ(messageChunkSizes(40'000), (std::vector<std::size_t>{16'384, 16'384, 7'232}));
  EXPECT_EQ(messageChunkSizes(32'768), (std::vector<std::size_t>{16'384, 16'384}));
  EXPECT_FALSE(MessageSendStreamHeader(0).isValid());
  // 196,608 is twelve full chunks of 16,384 bytes.
  EXPECT_TRUE(MessageSendStreamHeader(196'608).isValid());
  EXPECT_FALSE(MessageSendStreamHeader(196'609).isValid());
  // A body of 4,096 bytes may go as a plain request; the gate refuses 4,097.
  const MessageSendRPC inlineBody("a", "m", std::string(4'096, 'x'), {}, std::nullopt);
  const MessageSendRPC streamedBody("a", "m", std::string(4'097, 'x'), {}, std::nullopt);
  // Grants everything, so a refusal below can only come from the message itself.
  const GrantCheck all = [](std::string_view) { return true; };
  EXPECT_NO_THROW(receivePeerRequest(PeerExchange::request, requestBody(inlineBody), all));
  // Caught by hand because the failure's code matters here, not just the type of the exception.
  try {
    receivePeerRequest(PeerExchange::request, encodeMessageBytes(streamedBody, Slashes::unescaped), all);
    ADD_FAILURE() << "a plain send over 4,096 bytes";
  } catch (const support::Error& error) {
    EXPECT_EQ(error.as<IrohPairingFailure>(), IrohPairingFailure::invalidProof);
  }
}

TEST(AnswerMessages, SourcesIdsAndAnswersKeepTheirBounds) {
  // A run of opening braces is no JSON document, yet it is accepted: validity looks at the size of
  // the source and does not parse it.
  const Bytes source(4'096, '{');
  EXPECT_TRUE(ApprovalResponseRPC(source, "approve", std::nullopt).isValid());
  EXPECT_FALSE(ApprovalResponseRPC(Bytes(4'097, '{'), "approve", std::nullopt).isValid());
  EXPECT_FALSE(ApprovalResponseRPC(source, "", std::nullopt).isValid());
  ApprovalResponseRPC otherMethod(source, "approve", std::nullopt);
  otherMethod.method = "x";
  EXPECT_TRUE(otherMethod.isValid()) << "the method is not looked at";
  const Uuid op = Uuid::random();
  // A question may have an empty list of answers, but there must be at least one question, and
  // neither its key nor an answer may be an empty string.
  EXPECT_TRUE(QuestionResponseRPC(source, op, {{"q", {}}}).isValid());
  EXPECT_FALSE(QuestionResponseRPC(source, op, {}).isValid());
  EXPECT_FALSE(QuestionResponseRPC(source, op, {{"", {"a"}}}).isValid());
  EXPECT_FALSE(QuestionResponseRPC(source, op, {{"q", {""}}}).isValid());
  EXPECT_TRUE(TurnInterruptRPC("a", std::string(1'024, 't'), op).isValid());
  EXPECT_FALSE(TurnInterruptRPC("a", std::string(1'025, 't'), op).isValid());
  EXPECT_FALSE(QuestionRecoveryRPC(Bytes{}, op).isValid());
}

TEST(GitDiffReadRPC, LengthsMakeItValidAndTheServerConfinesThePath) {
  const Uuid attempt = Uuid::random();
  EXPECT_TRUE(GitDiffReadRPC(std::string(256, 'a'), std::nullopt, attempt).isValid());
  EXPECT_FALSE(GitDiffReadRPC(std::string(257, 'a'), std::nullopt, attempt).isValid());
  EXPECT_TRUE(GitDiffReadRPC("a", std::string(4'096, 'p'), attempt).isValid());
  EXPECT_FALSE(GitDiffReadRPC("a", std::string(4'097, 'p'), attempt).isValid());
  // A path may be absent, as in the first case, but not present and empty.
  EXPECT_FALSE(GitDiffReadRPC("a", "", attempt).isValid());
  GitDiffReadRPC otherMethod("a", std::nullopt, attempt);
  otherMethod.method = "x";
  EXPECT_TRUE(otherMethod.isValid());
  // The path is judged component by component: dots inside or at the start of a name are fine,
  // while a component that is just "." is refused.
  for (const std::string path : {"src/a.c", "a..b/c", ".hidden", "dir/./x"}) {
    EXPECT_EQ(GitDiffReadRPC("a", path, attempt).hasConfinedPath(), path != "dir/./x") << path;
  }
  // "a/.." would still end inside the workspace and is refused all the same, since any ".."
  // component is. The explicit length 3 keeps the zero byte in the string; a plain literal would
  // stop at "a".
  for (const std::string& path :
       std::vector<std::string>{"/etc/passwd", "../x", "a/../../x", "a/..", std::string("a\0b", 3), "."}) {
    EXPECT_FALSE(GitDiffReadRPC("a", path, attempt).hasConfinedPath()) << path;
  }
}

TEST(WorkspaceFilesReadRPC, TheExpandedCatalogAndTheConnectorsRequest) {
  const Uuid attempt = Uuid::random();
  // The expanded catalog needs both the flag set to true and no path.
  EXPECT_TRUE(WorkspaceFilesReadRPC(attempt, "a", std::nullopt, true).usesExpandedCatalog());
  EXPECT_FALSE(WorkspaceFilesReadRPC(attempt, "a", "src", true).usesExpandedCatalog());
  EXPECT_FALSE(WorkspaceFilesReadRPC(attempt, "a", std::nullopt, false).usesExpandedCatalog());
  // The limit follows the same flag: 16 MiB for the expanded catalog, 1 MiB otherwise.
  EXPECT_EQ(WorkspaceFilesReadRPC(attempt, "a", std::nullopt, true).replyLimit(), 16'777'216u);
  EXPECT_EQ(WorkspaceFilesReadRPC(attempt, "a", std::nullopt, std::nullopt).replyLimit(), 1'048'576u);
  const auto request = WorkspaceFilesReadRPC(attempt, "a", "src/a.c", std::nullopt).connectorRequest();
  // The attempt id becomes the id of the connector's request, so the two can be matched.
  EXPECT_EQ(request.id, attempt);
  EXPECT_TRUE(request.isValid());
  EXPECT_FALSE(WorkspaceFilesReadRPC(attempt, "a", "../x", std::nullopt).connectorRequest().isValid());
}

TEST(TimelineForkMessages, RequestsAreValidWithinTheirBoundsAndResponsesMustMatch) {
  const Uuid attempt = Uuid::random();
  // The upper bound is 2^53 - 1, up to which a double holds each integer exactly, so the number
  // survives JSON readers that use doubles.
  for (const auto& [sequence, valid] : std::initializer_list<std::pair<std::int64_t, bool>>{
           {0, false}, {-1, false}, {1, true}, {9'007'199'254'740'991, true}, {9'007'199'254'740'992, false}}) {
    EXPECT_EQ(TimelineForkRequest("a", "e", sequence, attempt).isValid(), valid) << sequence;
  }
  EXPECT_TRUE(TimelineForkRequest(std::string(256, 'a'), std::string(256, 'e'), 1, attempt).isValid());
  EXPECT_FALSE(TimelineForkRequest(std::string(257, 'a'), "e", 1, attempt).isValid());
  EXPECT_FALSE(TimelineForkRequest("a", "", 1, attempt).isValid());

  const TimelineForkRequest request("a", "e", 5, attempt);
  // The text must be 1 to 65,536 bytes of UTF-8 and must come with an item count of at least 1.
  EXPECT_TRUE(TimelineForkResponse(request, Bytes(65'536, 'x'), 3).matches(request));
  EXPECT_FALSE(TimelineForkResponse(request, Bytes(65'537, 'x'), 3).matches(request));
  EXPECT_FALSE(TimelineForkResponse(request, Bytes{}, 3).matches(request));
  EXPECT_FALSE(TimelineForkResponse(request, Bytes{0xFF}, 3).matches(request));
  EXPECT_FALSE(TimelineForkResponse(request, Bytes{'x'}, 0).matches(request));
  EXPECT_TRUE(TimelineForkResponse(request, Bytes{'x'}, 1).matches(request));
  EXPECT_TRUE(TimelineForkResponse(request, TimelineForkFailure::boundaryUnavailable).matches(request));
  // A failure that also carries a count contradicts itself, so it does not match even its own
  // request.
  TimelineForkResponse failureWithCount(request, TimelineForkFailure::resultTooLarge);
  failureWithCount.itemCount = 1;
  EXPECT_FALSE(failureWithCount.matches(request));
  // A response belongs to one request only: here the attempt differs, on the next line the
  // sequence (6 against 5).
  EXPECT_FALSE(TimelineForkResponse(TimelineForkRequest("a", "e", 5, Uuid::random()), Bytes{'x'}, 1).matches(request));
  EXPECT_FALSE(TimelineForkResponse(TimelineForkRequest("a", "e", 6, attempt), Bytes{'x'}, 1).matches(request));
  // Request and response agree with each other here and still do not match, because the method
  // name is checked as well. Git diff reads and approvals ignore theirs.
  TimelineForkRequest otherMethod = request;
  otherMethod.method = "timeline.fork";
  EXPECT_FALSE(TimelineForkResponse(otherMethod, Bytes{'x'}, 1).matches(otherMethod));
  // An unknown failure name is already refused while decoding, so matches() never sees it.
  EXPECT_THROW(decodeMessage<TimelineForkResponse>(std::string_view(
                   R"({"request":{"method":"timeline.forkContext","agentID":"a","epoch":"e","sequence":5,)"
                   R"("attemptID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},"failure":"unknown"})")),
               support::DecodeError);
}

TEST(TurnDiffMessages, ToolIdsRepliesAndSlices) {
  // Exactly 24 ids pass; the 25th, "t24", makes the list too long.
  std::vector<std::string> ids;
  for (int i = 0; i < 24; ++i) ids.push_back("t" + std::to_string(i));
  EXPECT_TRUE(TurnDiffReadRPC::validToolIDs(ids));
  ids.push_back("t24");
  EXPECT_FALSE(TurnDiffReadRPC::validToolIDs(ids));
  EXPECT_FALSE(TurnDiffReadRPC::validToolIDs({}));
  EXPECT_FALSE(TurnDiffReadRPC::validToolIDs({"a", "a"}));
  // Ids are compared with regard to case, so these two are no duplicates.
  EXPECT_TRUE(TurnDiffReadRPC::validToolIDs({"a", "A"}));
  EXPECT_TRUE(TurnDiffReadRPC::validToolIDs({std::string(256, '!')}));
  EXPECT_FALSE(TurnDiffReadRPC::validToolIDs({std::string(257, '!')}));
  // A space, a tab and a non-ASCII letter are refused, while "!" and "~", the two ends of visible
  // ASCII, pass below.
  for (const std::string bad : {"a b", "a\tb", "caf\xC3\xA9"})
    EXPECT_FALSE(TurnDiffReadRPC::validToolIDs({bad})) << bad;
  EXPECT_TRUE(TurnDiffReadRPC::validToolIDs({"!~"}));
  TurnDiffReadRPC otherMethod("a", {"t"}, Uuid::random());
  otherMethod.method = "turn.diffs";
  EXPECT_FALSE(otherMethod.isValid());

  const Uuid attempt = Uuid::random();
  // A reply with neither failure nor snapshot is legitimate: it yields no value and throws
  // nothing.
  EXPECT_FALSE(TurnDiffReply::resultOf(TurnDiffReply(attempt, std::nullopt).encodeReply(), attempt));
  // Gives the code of the thrown error as text, since a server's failure such as "busy" and a
  // refused reply come from different enumerations.
  const auto failed = [&](const Bytes& reply) -> std::optional<std::string> {
    try {
      TurnDiffReply::resultOf(reply, attempt);
    } catch (const support::Error& error) {
      return error.code();
    }
    return std::nullopt;
  };
  EXPECT_EQ(failed(TurnDiffReply(attempt, TurnDiffFailure::busy).encodeReply()), "busy");
  EXPECT_EQ(failed(TurnDiffReply(Uuid::random(), std::nullopt).encodeReply()), "invalidProof");
  // A reply must not carry a failure and a snapshot together; the contradiction wins over the
  // "busy" it names.
  TurnDiffReply both(attempt, TurnDiffFailure::busy);
  both.snapshot = TurnDiffSnapshot{};
  EXPECT_EQ(failed(both.encodeReply()), "invalidProof");
  // Written by hand to control which keys are present: a snapshot with an empty toolFiles decodes,
  // one with only a patch does not.
  const std::string prefix = R"({"attemptID":")" + attempt.text() + R"(","snapshot":)";
  EXPECT_TRUE(TurnDiffReply::resultOf(support::toBytes(prefix + R"({"toolFiles":{}}})"), attempt));
  EXPECT_THROW(TurnDiffReply::resultOf(support::toBytes(prefix + R"({"patch":"p"}})"), attempt), support::DecodeError);

  EXPECT_EQ(replySlices(Bytes(32'768, 1)).size(), 1u);
  // One byte over the slice size makes a second slice of a single byte.
  const auto two = replySlices(Bytes(32'769, 1));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].size(), 1u);
  TurnDiffSnapshot large;
  // The patch alone fills 1 MiB, so the JSON around it pushes the reply over the limit.
  large.patch = std::string(1'048'576, 'p');
  EXPECT_THROW(TurnDiffReply(attempt, large).encodeReply(), support::Error) << "over 1 MiB is never sent";
}

}  // namespace message_rules_test
}  // namespace varn::peer_protocol

namespace varn::peer_protocol {
namespace message_rules_test {

// A subscription of the application's own (no library object behind it) that
// hands out scripted frames, then the end.
class ScriptedSubscription final : public peer_bindings::PeerSubscription {
 public:
  explicit ScriptedSubscription(std::vector<Bytes> frames)
      : PeerSubscription(peer_bindings::noHandle), frames_(std::move(frames)) {}
  support::Task<std::optional<peer_bindings::SubscriptionFrame>> next() override {
    // Once the frames are used up, each further call reports the end again.
    if (next_ == frames_.size()) co_return std::nullopt;
    co_return peer_bindings::SubscriptionFrame{frames_[next_++], 0, 0};
  }
  support::Task<void> close() override { co_return; }

 private:
  std::vector<Bytes> frames_;
  std::size_t next_ = 0;
};

// Reads the scripted frames with readChunkedReply and returns the error code, or nothing on
// success. `joined` is written only when the whole read succeeds.
std::optional<std::string> joinFailure(std::vector<Bytes> frames, std::size_t limit, Bytes* joined = nullptr) {
  boost::asio::io_context io;
  // readChunkedReply takes the outer subscription type, so the script is wrapped in one.
  auto subscription =
      std::make_shared<peer_bindings::IrohSubscription>(std::make_shared<ScriptedSubscription>(std::move(frames)));
  std::optional<std::string> failure;
  // The lambda captures locals by reference; they stay alive because io.run() below returns only
  // once the coroutine has no work left.
  support::spawn(io.get_executor(), [&]() -> support::Task<void> {
    try {
      Bytes all = co_await readChunkedReply(subscription, limit);
      if (joined != nullptr) *joined = std::move(all);
    } catch (const support::Error& error) {
      failure = error.code();
    }
  });
  io.run();
  return failure;
}

TEST(ChunkedReads, JoinFramesUpToTheLimitAndRefuseEmptyOnes) {
  Bytes joined;
  // Two halves of 524,288 bytes meet the 1,048,576 limit exactly and pass; one byte more is
  // refused two lines below.
  EXPECT_FALSE(joinFailure({Bytes(524'288, 1), Bytes(524'288, 2)}, 1'048'576, &joined));
  EXPECT_EQ(joined.size(), 1'048'576u);
  EXPECT_EQ(joinFailure({Bytes(524'288, 1), Bytes(524'289, 2)}, 1'048'576), "replyTooLarge");
  EXPECT_FALSE(joinFailure({Bytes(524'288, 1), Bytes(524'289, 2)}, 16'777'216)) << "an expanded catalog's limit";
  // An empty frame is an error even between two good ones, and it differs from a reply that ends
  // without any frame, which the next line checks.
  EXPECT_EQ(joinFailure({Bytes{1}, Bytes{}, Bytes{2}}, 100), "emptyFrame");
  EXPECT_EQ(joinFailure({}, 100), "emptyReply");
}

}  // namespace message_rules_test
}  // namespace varn::peer_protocol
