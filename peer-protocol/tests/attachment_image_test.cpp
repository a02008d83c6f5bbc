// Attachment and history image messages: the validity rules with their
// UTF-8 byte bounds, the timeline reference text byte for byte, download
// windows, the signed-object gate, and the three reply functions.

#include <gtest/gtest.h>

#include <functional>

#include "peer-protocol/history_image_messages.h"
#include "peer-protocol/tests/failure_of.h"
#include "support/base64.h"

namespace varn::peer_protocol {
namespace attachment_image_test {

using support::Bytes;
using support::Uuid;

// The slash in "agent/1" makes the JSON escape visible in the text test, and 100,000 bytes need
// two download windows, the second one short. A `byteCount` of 0 gives a reference that can be
// written but is refused on reading.
IrohHistoryImageReference reference(std::int64_t byteCount = 100'000) {
  return IrohHistoryImageReference{"agent/1", "message-1", {"image-1", Bytes(32, 0xAB)}, byteCount, "image/png"};
}

// Fixes the failure type for this file. An empty result equals no failure value, so the
// comparisons below also fail when nothing is reported.
std::optional<HistoryImageTransferFailure> failureOf(const std::function<void()>& run) {
  return testing::failureOf<HistoryImageTransferFailure>(run);
}

TEST(AttachmentMessages, RulesCountUtf8BytesAndExactTypes) {
  const std::string e3 = "\xE2\x82\xAC";  // three bytes
  // Starts from a valid upload and applies one change, so a refusal can come only from the member
  // that `change` touched.
  auto upload = [](auto change) {
    AttachmentUploadRPC rpc("agent", "message", {"image", Bytes(32, 1)}, "image/jpeg", 10, Uuid::random());
    change(rpc);
    return rpc.isValid();
  };
  EXPECT_TRUE(upload([](auto&) {}));
  // The upper bound is inclusive: 524,288 bytes (512 KiB) pass and one more fails, as does an
  // empty image.
  EXPECT_TRUE(upload([](auto& r) { r.byteCount = 524'288; }));
  EXPECT_FALSE(upload([](auto& r) { r.byteCount = 524'289; }));
  EXPECT_FALSE(upload([](auto& r) { r.byteCount = 0; }));
  EXPECT_TRUE(upload([](auto& r) { r.agentID = std::string(256, 'a'); }));
  // 86 characters would fit a bound of 256 characters, but 86 * 3 = 258 bytes do not fit one of
  // 256 bytes.
  EXPECT_FALSE(upload([&](auto& r) {
    r.agentID.clear();
    for (int i = 0; i < 86; ++i) r.agentID += e3;  // 86 characters, 258 bytes
  }));
  // Types are compared exactly, including case.
  EXPECT_FALSE(upload([](auto& r) { r.mimeType = "image/PNG"; }));
  EXPECT_FALSE(upload([](auto& r) { r.mimeType = "image/gif"; }));
  // A digest is 32 bytes, neither shorter nor longer.
  EXPECT_FALSE(upload([](auto& r) { r.image.sha256 = Bytes(31, 1); }));
  EXPECT_FALSE(upload([](auto& r) { r.image.sha256 = Bytes(33, 1); }));
  EXPECT_FALSE(upload([](auto& r) { r.method = "attachment.download"; }));
  // Decoding keeps a wrong method as it stands; refusing it is left to `isValid`, as the check
  // above shows. A caller that only decodes has not checked the record.
  EXPECT_EQ(
      decodeMessage<AttachmentUploadRPC>(
          std::string_view(
              R"({"method":"attachment.download","attemptID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","agentID":"a",)"
              R"("messageID":"m","image":{"id":"i","sha256":""},"mimeType":"image/png","byteCount":1})"))
          .method,
      "attachment.download");
}

TEST(IrohHistoryImageReference, TheTimelineTextIsFixedByteForByte) {
  const IrohHistoryImageReference r = reference();
  // The members stand in alphabetical order and "/" is written as "\/". Either detail changes the
  // base64 text, and with it the reference.
  const std::string json = R"({"agentID":"agent\/1","byteCount":100000,"image":{"id":"image-1","sha256":")" +
                           support::base64Encode(Bytes(32, 0xAB)) +
                           R"("},"messageID":"message-1","mimeType":"image\/png"})";
  EXPECT_EQ(r.timelineReference(), "iroh-image:" + support::base64Encode(json));
  EXPECT_EQ(IrohHistoryImageReference::fromTimelineReference(r.timelineReference()), r);

  // The prefix takes 11 bytes and base64 grows in steps of 4, so the reachable totals are 11 + 4n.
  // For 8,191 the base64 part is 8,180 characters, made from 8,180 / 4 * 3 = 6,135 inner bytes, a
  // multiple of 3 that needs no "=".
  const auto padded = [&](std::size_t total) {  // a valid text of `total` bytes, padded with an unknown member
    std::string inner = json;
    inner.insert(1, R"("pad":"",)");
    const std::size_t base64 = total - 11;
    // Index 8 is just past `{"pad":"`, inside the still empty string.
    inner.insert(8, std::string(base64 / 4 * 3 - inner.size(), 'x'));
    return "iroh-image:" + support::base64Encode(inner);
  };
  EXPECT_EQ(padded(8'191).size(), 8'191u);
  EXPECT_TRUE(IrohHistoryImageReference::fromTimelineReference(padded(8'191)));
  // 8,195 is the next reachable total after 8,191, so the two checks place the bound between them.
  EXPECT_EQ(padded(8'195).size(), 8'195u);
  EXPECT_FALSE(IrohHistoryImageReference::fromTimelineReference(padded(8'195)));
  // The prefix is matched by case, and `substr(11)` removes the original one. A trailing newline
  // is refused too, as is a well-formed text whose record is not valid.
  EXPECT_FALSE(IrohHistoryImageReference::fromTimelineReference("IROH-IMAGE:" + r.timelineReference().substr(11)));
  EXPECT_FALSE(IrohHistoryImageReference::fromTimelineReference(r.timelineReference() + "\n"));
  EXPECT_FALSE(IrohHistoryImageReference::fromTimelineReference(reference(0).timelineReference()));
}

TEST(AttachmentDownloadRPC, WindowsCoverTheImageIn64KiBSteps) {
  const struct {
    std::int64_t offset;
    bool valid;
    std::int64_t start;
    std::int64_t end;
  } cases[] = {
      {0, true, 0, 65'536}, {65'536, true, 65'536, 100'000}, {100'000, false, 100'000, 100'000}, {-1, false, -1, -1}};
  for (const auto& c : cases) {
    const AttachmentDownloadRPC rpc(reference(), Uuid::random(), c.offset);
    EXPECT_EQ(rpc.isValid(), c.valid) << c.offset;
    EXPECT_EQ(rpc.startOffset(), c.start) << c.offset;
    EXPECT_EQ(rpc.endOffset(), c.end) << c.offset;
  }
  // An offset of 0 is left out of the JSON; any reader has to take a missing offset as the start.
  EXPECT_EQ(encodeMessage(AttachmentDownloadRPC(reference(), Uuid::random(), 0)).find("offset"), std::string::npos);
  EXPECT_NE(encodeMessage(AttachmentDownloadRPC(reference(), Uuid::random(), 10)).find(R"("offset":10)"),
            std::string::npos);
}

TEST(HistoryImageAccessRPC, PreviewSizesAndTheBinaryForm) {
  auto access = [](std::optional<std::int64_t> pixels, std::optional<bool> binary) {
    return HistoryImageAccessRPC(reference(), pixels, Uuid::random(), binary).isValid();
  };
  // A size between the accepted 144 and 512 is refused, not rounded.
  EXPECT_FALSE(access(200, std::nullopt));
  EXPECT_TRUE(access(144, std::nullopt));
  EXPECT_TRUE(access(512, true));
  EXPECT_TRUE(access(std::nullopt, false));
  EXPECT_TRUE(access(std::nullopt, std::nullopt));
  // The binary form needs a preview size; without one, `binary` may only be false or absent.
  EXPECT_FALSE(access(std::nullopt, true));
  EXPECT_TRUE(canFallBack(HistoryImageTransferFailure::busy));
  EXPECT_FALSE(canFallBack(HistoryImageTransferFailure::integrity));
}

constexpr std::string_view kStorage = "storage.example";
// The last path part is 32 lowercase characters; the refused addresses below vary its case and
// length.
const std::string kPath = "/varn-tolm/history-images/v1/" + std::string(32, 'a');

bool allowed(const std::string& url, std::map<std::string, std::string> headers = {},
             const std::string& method = "GET") {
  return HistoryImageSignedObject{url, std::move(headers), 0, method}.isAllowed(kStorage);
}

TEST(HistoryImageSignedObject, TheGateAdmitsOnlyTheImageShapeOnTheConfiguredHost) {
  const std::string good = "https://storage.example" + kPath + "?sig=1";
  EXPECT_TRUE(allowed(good));
  // Naming port 443 is the same as leaving it out, since it is the default for https.
  EXPECT_TRUE(allowed("https://storage.example:443" + kPath + "?sig=1"));
  // Refused in turn: plain http, another port, a fragment, user info, a missing query, another
  // host, an uppercase name, a name one short, a name one long, and a trailing slash.
  for (const std::string& url :
       {"http://storage.example" + kPath + "?sig=1", "https://storage.example:8443" + kPath + "?sig=1",
        "https://storage.example" + kPath + "?sig=1#f", "https://u@storage.example" + kPath + "?sig=1",
        "https://storage.example" + kPath, "https://other.example" + kPath + "?sig=1",
        "https://storage.example/varn-tolm/history-images/v1/" + std::string(32, 'A') + "?s=1",
        "https://storage.example/varn-tolm/history-images/v1/" + std::string(31, 'a') + "?s=1",
        "https://storage.example/varn-tolm/history-images/v1/" + std::string(33, 'a') + "?s=1",
        "https://storage.example" + kPath + "/?s=1"}) {
    EXPECT_FALSE(allowed(url)) << url;
  }
  // The header's name may be capitalised, but its value has to equal the host exactly.
  EXPECT_TRUE(allowed(good, {{"Host", "storage.example"}}));
  EXPECT_FALSE(allowed(good, {{"Host", "Storage.example"}}));
  // This header is refused on a GET, though the same one passes on a PUT below.
  EXPECT_FALSE(allowed(good, {{"content-type", "application/octet-stream"}}));
  EXPECT_FALSE(allowed(good, {{"x-other", "1"}}));
  // The accepted range is 29 to 524,316, both included. A leading "+" is taken but a leading space
  // is not, and a number too large for 64 bits is refused instead of wrapping into the range.
  const std::pair<const char*, bool> lengths[] = {{"28", false},
                                                  {"29", true},
                                                  {"524316", true},
                                                  {"524317", false},
                                                  {"+29", true},
                                                  {" 29", false},
                                                  {"99999999999999999999999", false},
                                                  {"", false}};
  for (const auto& [length, ok] : lengths) {
    EXPECT_EQ(allowed(good, {{"content-length", length}}, "PUT"), ok) << length;
  }
  EXPECT_TRUE(allowed(good, {{"content-type", "application/octet-stream"}, {"x-oss-forbid-overwrite", "true"}}, "PUT"));
  // The method is compared by case: the same header passes with "PUT" above.
  EXPECT_FALSE(allowed(good, {{"x-oss-forbid-overwrite", "true"}}, "put"));
}

TEST(HistoryImageAccessReply, TheThreeReplyFunctionsFailOnlyWithTransferFailures) {
  // 65,536 bytes is the largest preview that can be sent in binary; one more byte fails below.
  const HistoryImageAccessReply preview{Bytes(65'536, 5), std::nullopt, std::nullopt};
  const Bytes binary = preview.wireBytes(true);
  // The binary form is one 0x01 byte followed by the preview: 1 + 65,536. The JSON form starts
  // with "{", so the first byte tells the two apart and `decodePreview` reads both.
  EXPECT_EQ(binary.size(), 65'537u);
  EXPECT_EQ(binary[0], 0x01);
  EXPECT_EQ(HistoryImageAccessReply::decodePreview(binary), Bytes(65'536, 5));
  EXPECT_EQ(preview.wireBytes(false)[0], '{');
  EXPECT_EQ(HistoryImageAccessReply::decodePreview(preview.wireBytes(false)), Bytes(65'536, 5));
  EXPECT_EQ(failureOf([] {
              HistoryImageAccessReply{Bytes(65'537, 5), {}, {}}.wireBytes(true);
            }),
            HistoryImageTransferFailure::invalidResponse);
  EXPECT_EQ(failureOf([] {
              HistoryImageAccessReply{Bytes{}, {}, {}}.wireBytes(true);
            }),
            HistoryImageTransferFailure::invalidResponse);
  // A reply with a failure is written as JSON even when binary is asked for, so the failure
  // reaches the reader.
  EXPECT_EQ(HistoryImageAccessReply({Bytes{1}, {}, HistoryImageTransferFailure::busy}).wireBytes(true)[0], '{');

  // The marker byte alone carries no preview and is refused; one byte after it is enough.
  EXPECT_EQ(failureOf([] { HistoryImageAccessReply::decodePreview(Bytes{0x01}); }),
            HistoryImageTransferFailure::invalidResponse);
  EXPECT_EQ(HistoryImageAccessReply::decodePreview(Bytes{0x01, 0x09}), Bytes{0x09});
  // A failure named in the reply is reported as itself, not as invalidResponse.
  EXPECT_EQ(failureOf([] { HistoryImageAccessReply::decodePreview(support::toBytes(R"({"failure":"busy"})")); }),
            HistoryImageTransferFailure::busy);
  const HistoryImageAccessReply both{Bytes{1}, HistoryImageObjectTicket{{"https://x", {}, 0, "GET"}, Bytes(32, 1), "v"},
                                     std::nullopt};
  // A preview and a ticket together are refused. Encoding and decoding both run inside the lambda,
  // so this does not show which of them refuses.
  EXPECT_EQ(failureOf([&] { HistoryImageAccessReply::decodePreview(both.wireBytes(false)); }),
            HistoryImageTransferFailure::invalidResponse);
  EXPECT_EQ(failureOf([] { HistoryImageAccessReply::decodePreview(Bytes{}); }),
            HistoryImageTransferFailure::invalidResponse);

  std::string padded = R"({"pad":""})";
  // `{"pad":""}` is 10 bytes, so 98,294 fill characters bring it to exactly 98,304, which still
  // decodes with its unknown member. The single "x" added next takes it over the bound.
  padded.insert(8, std::string(98'304 - padded.size(), 'x'));
  EXPECT_NO_THROW(HistoryImageAccessReply::decodeJSON(support::toBytes(padded)));
  padded.insert(8, "x");
  EXPECT_EQ(failureOf([&] { HistoryImageAccessReply::decodeJSON(support::toBytes(padded)); }),
            HistoryImageTransferFailure::invalidResponse);
  // An unknown failure name also ends as invalidResponse, so callers need not handle a decoder
  // error here.
  EXPECT_EQ(failureOf([] { HistoryImageAccessReply::decodeJSON(support::toBytes(R"({"failure":"nope"})")); }),
            HistoryImageTransferFailure::invalidResponse);
}

}  // namespace attachment_image_test
}  // namespace varn::peer_protocol
