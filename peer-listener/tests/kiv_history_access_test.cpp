// History image access called directly: validation, grants, the archive,
// previews in both forms, and the ticket request's failures mapped from the
// scripted control service's answers.

#include <gtest/gtest.h>

#include "crypto/key_agreement.h"
#include "history-images/image_archive.h"
#include "history-images/testing/test_images.h"
#include "peer-bindings/tests/binding_test_support.h"
#include "peer-listener/testing/listener_test_support.h"
#include "peer-protocol/message_json_impl.h"
#include "support/json_codec.h"

namespace varn::peer_listener {
namespace kiv_history_access_test {

using namespace peer_protocol;
using net::testing::ScriptedReply;
using net::testing::ServedRequest;
using peer_bindings::testing::await;
using support::Bytes;
using support::Task;
using testing::SessionRig;

// Calls the session's historyImageAccess directly on a local io_context, with a real archive in a
// temporary folder and the rig's scripted control service behind it. SetUp approves the phone,
// archives one JPEG and builds a reference that matches it; the tests then vary the request, the
// caller or the control answer. Replies come as raw preview bytes or as JSON, and access() turns
// both into one struct. The rig collects reports and requests as calls run, so they are read right
// after the call they belong to.
class HistoryAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.store->approvals[phone.id] = "claim-1";
    // The image is copied into the vector, and the move below empties the vector alone: image.data
    // is still needed for the reference's hash and size.
    std::vector<history_images::IrohUploadedImage> images{image};
    await(io, archive->save("agent", "m1", std::move(images)));
    reference = IrohHistoryImageReference{"agent", "m1", {"i1", crypto::sha256(image.data)},
                                          static_cast<std::int64_t>(image.data.size()), "image/jpeg"};
  }

  // Sends the request as the approved phone and brings both reply forms to one struct. A first
  // byte of 0x01 marks a raw preview, so 01 FF D8 becomes the preview FF D8 with no failure; other
  // replies are decoded as JSON. A JSON object begins with '{' (0x7B), so the two cannot be
  // confused.
  HistoryImageAccessReply access(HistoryImageAccessRPC request, bool withArchive = true) {
    const auto reply = await(io, session.historyImageAccess(request, phone.id, Bytes(32, 1), withArchive ? archive : nullptr));
    EXPECT_EQ(reply.attemptID, request.attemptID);
    if (!reply.bytes.empty() && reply.bytes[0] == 0x01) {
      return HistoryImageAccessReply{Bytes(reply.bytes.begin() + 1, reply.bytes.end()), std::nullopt, std::nullopt};
    }
    return decodeMessage<HistoryImageAccessReply>(reply.bytes);
  }

  // The order of these members matters: the rig is built on io, the session comes from the rig,
  // and the archive takes its folder from dir.
  boost::asio::io_context io;
  SessionRig rig{io};
  KivPairingSession session = rig.makeSession();
  testing::Identity phone;
  peer_bindings::testing::TempDir dir;
  std::shared_ptr<history_images::IrohImageArchive> archive =
      std::make_shared<history_images::IrohImageArchive>(dir.path() / "archive");
  history_images::IrohUploadedImage image{"i1", "image/jpeg", history_images::testing::makeJpeg({640, 480})};
  IrohHistoryImageReference reference;
};

TEST_F(HistoryAccessTest, RefusalsAreAnsweredWithTheirFailure) {
  // 200 is refused although it lies between 144 and 256, which get past this check in other calls
  // here, so the size rule is not a plain range.
  EXPECT_EQ(access(HistoryImageAccessRPC(reference, 200, support::Uuid::random(), std::nullopt)).failure,
            HistoryImageTransferFailure::invalidResponse);
  // The refused request reports its failure alone, without the historyImageRequestReceived that
  // opens a successful one.
  EXPECT_EQ(rig.events(), (std::vector<std::string>{"historyImageAccessFailed"}));
  EXPECT_EQ(access(HistoryImageAccessRPC(reference, std::nullopt, support::Uuid::random(), true)).failure,
            HistoryImageTransferFailure::invalidResponse) << "a binary preview needs a size; the reply is JSON";
  EXPECT_EQ(access(HistoryImageAccessRPC(reference, 144, support::Uuid::random(), std::nullopt), false).failure,
            HistoryImageTransferFailure::objectMissing);
  // The name, hash and size still match the archived image, so the refusal comes from the media
  // type.
  auto otherType = reference;
  otherType.mimeType = "image/png";
  EXPECT_EQ(access(HistoryImageAccessRPC(otherType, std::nullopt, support::Uuid::random(), std::nullopt)).failure,
            HistoryImageTransferFailure::accessDenied);
  rig.takeReports();
  rig.store->approvals.erase(phone.id);
  const testing::Identity stranger;
  // Goes round access(), which sends the phone's id, to call as an identity that was never
  // approved.
  const auto reply = await(io, session.historyImageAccess(HistoryImageAccessRPC(reference, 144, support::Uuid::random(), std::nullopt),
                                                          stranger.id, Bytes(32, 1), archive));
  EXPECT_EQ(decodeMessage<HistoryImageAccessReply>(reply.bytes).failure, HistoryImageTransferFailure::accessDenied);
}

TEST_F(HistoryAccessTest, PreviewsTravelInTheFormAskedFor) {
  const auto binary = await(io, session.historyImageAccess(HistoryImageAccessRPC(reference, 256, support::Uuid::random(), true),
                                                           phone.id, Bytes(32, 1), archive));
  ASSERT_GT(binary.bytes.size(), 1u);
  EXPECT_EQ(binary.bytes[0], 0x01);
  // Taken before the second request, so that the three reports belong to the binary preview.
  const auto reports = rig.takeReports();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].event, "historyImageRequestReceived");
  EXPECT_EQ(reports[0].byteCount, reference.byteCount);
  EXPECT_EQ(reports[1].event, "historyImagePreviewPrepared");
  EXPECT_EQ(reports[1].dialFields.size(), 7u);
  EXPECT_EQ(reports[2].event, "historyImagePreviewReady");
  // The marker byte counts on the wire but not in the preview: a reply of 5001 bytes reports a
  // byteCount of 5000 and a wireBytes of "5001".
  EXPECT_EQ(reports[2].byteCount, static_cast<std::int64_t>(binary.bytes.size() - 1));
  EXPECT_EQ(reports[2].dialFields.at("wireBytes"), std::to_string(binary.bytes.size()));
  const auto json = access(HistoryImageAccessRPC(reference, 256, support::Uuid::random(), std::nullopt));
  ASSERT_TRUE(json.preview);
  EXPECT_EQ(*json.preview, Bytes(binary.bytes.begin() + 1, binary.bytes.end())) << "the cached preview";
}

TEST_F(HistoryAccessTest, TicketRequestFailuresMapToTransferFailures) {
  struct Case {
    int status;
    std::string body;
    HistoryImageTransferFailure expected;
  };
  // A 404 is split by its error text: attachmentObjectMissing means the object is missing, another
  // text means the storage is unavailable. The 503 row shows that the status is enough where the
  // body is not JSON, and the last row that a 200 with a url of the wrong type is still a failure.
  const Case cases[] = {{403, R"({"error":"denied"})", HistoryImageTransferFailure::accessDenied},
                        {404, R"({"error":"attachmentObjectMissing"})", HistoryImageTransferFailure::objectMissing},
                        {404, R"({"error":"other"})", HistoryImageTransferFailure::storageUnavailable},
                        {409, R"({"error":"conflict"})", HistoryImageTransferFailure::integrity},
                        {410, R"({"error":"gone"})", HistoryImageTransferFailure::objectExpired},
                        {503, "<html>down</html>", HistoryImageTransferFailure::storageUnavailable},
                        {418, R"({"error":"teapot"})", HistoryImageTransferFailure::invalidResponse},
                        {200, R"({"url":1})", HistoryImageTransferFailure::invalidResponse}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The case is captured by value because the handler stays in the rig after the loop's
    // reference has gone.
    rig.handler = [c](ServedRequest) -> Task<ScriptedReply> { co_return SessionRig::json(c.status, c.body); };
    const auto attempt = support::Uuid::random();
    EXPECT_EQ(access(HistoryImageAccessRPC(reference, std::nullopt, attempt, std::nullopt)).failure, c.expected);
    // The list grows with each case, so the newest request is the last; the fresh attempt id
    // checked below ties it to this case.
    const auto body = support::parseJson(rig.server->requests().back().body);
    // The size asked for is the image's plus 28: an image of 10000 bytes asks for 10028.
    EXPECT_EQ(body["ciphertextBytes"], reference.byteCount + 28);
    EXPECT_EQ(body["attempt"], attempt.text());
    EXPECT_EQ(body["intent"], "prepare");
    EXPECT_EQ(body["claim"], "claim-1");
  }
}

}  // namespace kiv_history_access_test
}  // namespace varn::peer_listener
