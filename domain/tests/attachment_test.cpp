/*
 * Checks the rules for files attached to a message, from their validity and preparation stamp to
 * their JSON form, and then the prepared image payload and the ids of commands. A helper builds a
 * staged attachment with an outbox key, and the tests alter a field or two to see which rule
 * reacts. The tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include "domain/domain_command.h"
#include "domain/input_attachment.h"
#include "domain/prepared_image_payload.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace attachment_test {

using State = InputAttachmentState;

// The defaults describe a staged file with an outbox key and no remote reference, so a case that
// gives only kind, type and size is judged on those three. The id is the same for each attachment
// built here, which the stamp test relies on.
InputAttachment attachment(AttachmentKind kind, std::string mime, std::int64_t bytes, State state = State::staged,
                           std::string outbox = "outbox/1", std::optional<std::string> remote = std::nullopt) {
  InputAttachment a;
  a.id = "att-1";
  a.kind = kind;
  a.outboxKey = std::move(outbox);
  a.mimeType = std::move(mime);
  a.byteSize = bytes;
  a.state = state;
  a.remoteRef = std::move(remote);
  return a;
}

TEST(InputAttachment, ValidForSubmission) {
  using K = AttachmentKind;
  struct Case {
    const char* name;
    InputAttachment attachment;
    bool valid;
  };
  // The largest sizes are themselves allowed: 5 x 1024 x 1024 = 5242880 bytes for an image, 50 x
  // 1024 x 1024 = 52428800 for a document and 100 x 1024 x 1024 = 104857600 for a video. An
  // uploaded attachment is judged by its remote reference instead of its outbox key and size, so
  // zero bytes and no key pass with "ref-1", while a blank or absent reference fails. The MIME
  // type still counts after upload, as the webp case shows, and it is compared with its case.
  const Case cases[] = {
      {"image at the limit", attachment(K::image, "image/jpeg", 5242880), true},
      {"image one byte over", attachment(K::image, "image/png", 5242881), false},
      {"empty image", attachment(K::image, "image/jpeg", 0), false},
      {"negative size", attachment(K::image, "image/jpeg", -1), false},
      {"video at the limit", attachment(K::video, "video/mp4", 104857600), true},
      {"document one byte over", attachment(K::document, "text/plain", 52428801), false},
      {"document within", attachment(K::document, "application/zip", 52428800), true},
      {"webp never", attachment(K::image, "image/webp", 10, State::uploaded, "", "ref"), false},
      {"mime in capitals", attachment(K::image, "IMAGE/JPEG", 10), false},
      {"image mime on a video", attachment(K::video, "image/jpeg", 10), false},
      {"no outbox key", attachment(K::image, "image/heic", 10, State::staged, ""), false},
      {"uploaded blank reference", attachment(K::image, "image/jpeg", 10, State::uploaded, "o", " \n\t"), false},
      {"uploaded without reference", attachment(K::image, "image/jpeg", 10, State::uploaded), false},
      {"uploaded, no outbox key", attachment(K::image, "image/jpeg", 0, State::uploaded, "", "ref-1"), true},
      {"failed but staged", attachment(K::image, "image/jpeg", 10, State::failed), true},
      {"uploading", attachment(K::video, "video/quicktime", 10, State::uploading), true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.attachment.isValidForSubmission(), c.valid) << c.name;
}

TEST(InputAttachment, PreparationStampFitsOnlyItsTarget) {
  // The stamp names one conversation and one transport, so preparing for one target says nothing
  // about another.
  const ConversationKey key{"h", "a"};
  auto a = attachment(AttachmentKind::image, "image/jpeg", 10);
  EXPECT_FALSE(a.isPrepared(key, ImageTransport::inlined));
  // The stamp also records the attachment's own id and outbox key, and all four values must still
  // match when it is checked.
  a.preparation = AttachmentPreparation{key, ImageTransport::inlined, a.id, a.outboxKey};
  EXPECT_TRUE(a.isPrepared(key, ImageTransport::inlined));
  EXPECT_FALSE(a.isPrepared(key, ImageTransport::uploadedReference));
  EXPECT_FALSE(a.isPrepared({"h", "other"}, ImageTransport::inlined));
  // The copy keeps the old stamp. Giving it a new outbox key is enough to make the stamp stop
  // fitting, without clearing it.
  auto restaged = a;
  restaged.outboxKey = "outbox/2";
  EXPECT_FALSE(restaged.isPrepared(key, ImageTransport::inlined));
  auto renamed = a;
  renamed.id = "att-2";
  EXPECT_FALSE(renamed.isPrepared(key, ImageTransport::inlined));
}

TEST(InputAttachment, JsonForm) {
  auto a = attachment(AttachmentKind::video, "video/mp4", 2048);
  a.pixelWidth = 640;
  a.pixelHeight = 480;
  a.durationSeconds = 1.5;
  a.preparation = AttachmentPreparation{{"h", "a"}, ImageTransport::inlined, a.id, a.outboxKey};
  const auto text = support::encodeJsonText(a);
  // The raw name of this transport is "inline", not the enumerator's spelling. That is why the
  // lookup of "inlined" further down finds nothing.
  EXPECT_NE(text.find(R"("transport":"inline")"), std::string::npos);
  EXPECT_EQ(support::decodeJsonText<InputAttachment>(text), a);

  // The unknown key "extra" is ignored and the empty outbox key decodes, since decoding checks the
  // shape and leaves validity to isValidForSubmission.
  const auto minimal = support::decodeJsonText<InputAttachment>(
      R"({"id":"x","kind":"image","outboxKey":"","mimeType":"image/png","byteSize":3,"state":"staged","extra":true})");
  EXPECT_EQ(minimal.fileName, std::nullopt);
  EXPECT_EQ(minimal.remoteRef, std::nullopt);
  EXPECT_EQ(minimal.preparation, std::nullopt);
  EXPECT_EQ(minimal.durationSeconds, std::nullopt);
  // Encoding sorts the keys and leaves absent optionals out instead of writing null, which makes
  // the text stable enough to compare whole.
  EXPECT_EQ(support::encodeJsonText(minimal),
            R"({"byteSize":3,"id":"x","kind":"image","mimeType":"image/png","outboxKey":"","state":"staged"})");
  // One fault per text: an unknown state, an unknown kind, no outbox key, a size given as a
  // string, and an empty preparation. The last shows that an optional field, once present, must
  // decode completely.
  for (const char* bad : {
           R"({"id":"x","kind":"image","outboxKey":"","mimeType":"image/png","byteSize":3,"state":"done"})",
           R"({"id":"x","kind":"photo","outboxKey":"","mimeType":"image/png","byteSize":3,"state":"staged"})",
           R"({"id":"x","kind":"image","mimeType":"image/png","byteSize":3,"state":"staged"})",
           R"({"id":"x","kind":"image","outboxKey":"","mimeType":"image/png","byteSize":"3","state":"staged"})",
           R"({"id":"x","kind":"image","outboxKey":"","mimeType":"i","byteSize":3,"state":"staged","preparation":{}})",
       }) {
    EXPECT_THROW(support::decodeJsonText<InputAttachment>(bad), support::DecodeError) << bad;
  }
  EXPECT_EQ(support::enumFromRaw<ImageTransport>("inlined"), std::nullopt);
  EXPECT_EQ(support::enumFromRaw<AttachmentRequestKind>("photos"), AttachmentRequestKind::photos);
}

TEST(PreparedImagePayload, EqualityByCaseAndPayload) {
  const support::Bytes bytes{1, 2, 3};
  // The inner parentheses are needed because the preprocessor would otherwise split the macro
  // argument at the commas between the braces.
  EXPECT_NE(PreparedImagePayload{(PreparedImageInline{bytes, "m", "x"})},
            PreparedImagePayload{(PreparedImageInline{bytes, "m", "y"})});
  const AttachmentRef ref{.ref = "r", .mimeType = "image/png"};
  EXPECT_EQ(ref.pixelWidth, std::nullopt);
  EXPECT_EQ(ref.echoOutboxKey, std::nullopt);
  // Payloads of different cases are unequal whatever they contain.
  EXPECT_NE(PreparedImagePayload{PreparedImageReference{ref}}, PreparedImagePayload{(PreparedImageInline{bytes, "m", "x"})});
}

TEST(DomainCommand, CommandIdsAreDerivedAndNotUnique) {
  const DomainCommand first = SendMessageCommand{"a1", "hello", {}, "m1"};
  // Text and message id differ from the first command, but the id is built from "send-" and the
  // first field alone, so both get "send-a1".
  const DomainCommand second = SendMessageCommand{"a1", "other", {}, "m2"};
  EXPECT_EQ(commandID(first), "send-a1");
  EXPECT_EQ(commandID(first), commandID(second));
  EXPECT_NE(first, second);
  EXPECT_EQ(commandID(RespondToPermissionCommand{"r1", "allow"}), "respond-r1-allow");
  // The parts are joined by a plain hyphen, so both commands give "respond-a-b-c". An id therefore
  // cannot be split back into its parts.
  EXPECT_EQ(commandID(RespondToPermissionCommand{"a-b", "c"}), commandID(RespondToPermissionCommand{"a", "b-c"}));
  EXPECT_EQ(commandID(InterruptCommand{"a1"}), "interrupt-a1");
  EXPECT_EQ(commandID(SendMessageCommand{}), "send-");
  EXPECT_EQ(commandID(InterruptCommand{}), "interrupt-");
  // The explicit lengths keep the NUL byte inside the strings: 3 bytes of id after the 5 of
  // "send-" make 8. A plain literal would end at the NUL.
  EXPECT_EQ(commandID(SendMessageCommand{std::string("a\0b", 3), "", {}, ""}), std::string("send-a\0b", 8));

  const CommandReceipt pending{"send-a1", ReceiptState::pending, support::Date{1}, std::nullopt};
  // A receipt moves on by changing its state under the same command id, and equality must notice
  // that.
  auto accepted = pending;
  accepted.state = ReceiptState::accepted;
  EXPECT_EQ(pending.commandID, accepted.commandID);
  EXPECT_NE(pending, accepted);
  EXPECT_EQ(support::enumFromRaw<ReceiptState>("stale"), ReceiptState::stale);
  // Raw names are matched with their case.
  EXPECT_EQ(support::enumFromRaw<ReceiptState>("Stale"), std::nullopt);
}

}  // namespace attachment_test
}  // namespace varn::domain
