/*
 * Follows a picture from the picker to the transcript: import into a draft, the choice of picker
 * and transport, the outgoing payload, the local row written for a queued input, and the merge of
 * that row with the host's echo. The two builders fill in fixed defaults, so a test spells out
 * just the fields it is about. The tests share no state and can run in any order. The queued
 * input's id becomes the row's id, and that id is one of the ties by which an echo is later
 * matched to the row.
 */
#include <gtest/gtest.h>

#include "domain/image_journey.h"

namespace varn::domain {
namespace image_journey_test {

using namespace ImageJourney;
using support::Date;

InputAttachment attachment(std::string id, AttachmentKind kind = AttachmentKind::image, std::int64_t bytes = 1024) {
  InputAttachment a;
  a.id = std::move(id);
  a.kind = kind;
  // Built from the member, since the parameter has been moved from by now. Id "i1" gives
  // "outbox/i1", which the local row test expects back as the file part's ref.
  a.outboxKey = "outbox/" + a.id;
  a.mimeType = kind == AttachmentKind::image ? "image/png" : "video/mp4";
  a.byteSize = bytes;
  return a;
}

// The fixed time of 50 lets AdoptEcho tell the local creation time from the echo's 777.
ChatMessage user(std::string id, std::vector<MessagePart> parts = {}) {
  ChatMessage m;
  m.id = std::move(id);
  m.agentID = "a1";
  m.role = MessageRole::user;
  m.parts = std::move(parts);
  m.state = MessageState::done;
  m.createdAt = Date{50};
  return m;
}

TEST(ImageJourney, ImportAndHolds) {
  const std::vector four{attachment("1"), attachment("2"), attachment("3"), attachment("4")};
  auto decision = importIntoDraft(four, attachment("5"));
  // The fifth attachment still enters the draft; the hold is what keeps it from being enqueued.
  EXPECT_EQ(decision.draft.size(), 5u);
  EXPECT_EQ(decision.hold, Hold::overCount);
  EXPECT_FALSE(decision.enqueues);
  const std::vector three{attachment("1"), attachment("2"), attachment("3")};
  // 5242881 is 5 * 1024 * 1024 + 1, one byte too many. Three images plus this one make four, which
  // is within the count, so size alone causes the hold.
  EXPECT_EQ(importIntoDraft(three, attachment("big", AttachmentKind::image, 5242881)).hold, Hold::overSize);
  // Both limits are broken here, and the count is the one reported.
  EXPECT_EQ(importIntoDraft(four, attachment("big", AttachmentKind::image, 5242881)).hold, Hold::overCount);
  // A 100 MiB video already in the draft causes no hold, so the image size limit is not applied to
  // it.
  EXPECT_EQ(importIntoDraft({attachment("v", AttachmentKind::video, 100 * 1024 * 1024)}, attachment("i")).hold,
            std::nullopt);
  // Both limits are inclusive: four images and exactly 5242880 bytes pass.
  EXPECT_EQ(composerHold(4, {5242880}), std::nullopt);
  EXPECT_EQ(composerHold(5, {}), Hold::overCount);
  EXPECT_EQ(composerHold(1, {5242881}), Hold::overSize);
}

TEST(ImageJourney, UnreadablePhoto) {
  const auto a = unreadablePhoto();
  const auto b = unreadablePhoto();
  // A UUID in text form is 32 hex digits and 4 hyphens. Each call must make a fresh one, or two
  // unreadable photos in one draft could not be told apart.
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_TRUE(support::Uuid::parse(a.id).has_value());
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(a.kind, AttachmentKind::image);
  EXPECT_EQ(a.mimeType, "image/jpeg");
  EXPECT_EQ(a.outboxKey, "");
  EXPECT_EQ(a.byteSize, 0);
  EXPECT_EQ(a.state, InputAttachmentState::failed);
  EXPECT_FALSE(a.fileName || a.remoteRef || a.preparation || a.pixelWidth || a.durationSeconds);
}

TEST(ImageJourney, PickerAndTransport) {
  EXPECT_TRUE(allowsPicker("claude"));
  EXPECT_TRUE(allowsPicker("dodiv"));
  // Names are compared with their case, so a capital letter is enough to hide the picker.
  EXPECT_FALSE(allowsPicker("Claude"));
  EXPECT_FALSE(allowsPicker("Dodiv"));
  EXPECT_FALSE(allowsPicker(std::nullopt));
  EXPECT_TRUE(sessionPickerVisible(true, "claude"));
  EXPECT_FALSE(sessionPickerVisible(false, "claude"));
  // The first flag is false in both calls, so the second one decides the outcome here.
  EXPECT_TRUE(newThreadPickerVisible(false, true, "dodiv"));
  EXPECT_FALSE(newThreadPickerVisible(false, false, "dodiv"));
  // Either the flag or the name "paseo" is enough for inline transport; with the flag off, a
  // missing name counts as no.
  EXPECT_FALSE(usesInlineTransport(false, "happy"));
  EXPECT_FALSE(usesInlineTransport(false, std::nullopt));
  EXPECT_TRUE(usesInlineTransport(false, "paseo"));
  EXPECT_TRUE(usesInlineTransport(true, std::nullopt));
  // One image among the attachments is enough for a local row. A video alone gives none, and
  // neither does an image when the flag is off.
  EXPECT_TRUE(shouldWriteLocalRow(true, {attachment("v", AttachmentKind::video), attachment("i")}));
  EXPECT_FALSE(shouldWriteLocalRow(true, {attachment("v", AttachmentKind::video)}));
  EXPECT_FALSE(shouldWriteLocalRow(false, {attachment("i")}));
}

TEST(ImageJourney, WirePayload) {
  const std::string note(kUnreadableImageNote);
  const support::Bytes jpeg{0xFF, 0xD8};
  // A missing value and empty bytes both count as unreadable, and each adds its own note. With no
  // text to follow, the notes start without a leading newline.
  EXPECT_EQ(wirePayload("", {std::nullopt, support::Bytes{}}), (WirePayload{{}, note + "\n" + note}));
  EXPECT_EQ(wirePayload("look", {jpeg}), (WirePayload{{{jpeg, "image/jpeg"}}, "look"}));
  EXPECT_EQ(wirePayload("look", {jpeg, std::nullopt}), (WirePayload{{{jpeg, "image/jpeg"}}, "look\n" + note}));
  EXPECT_EQ(wirePayload("look", {std::nullopt, jpeg}).images.size(), 1u);
  // The cases above build their expectations from the constant, so only this line notices a change
  // of wording.
  EXPECT_EQ(note, "An image was not sent: it could not be read.");
}

TEST(ImageJourney, LocalRowAndReceipts) {
  auto item = QueuedInput::make("q1", {"h1", "a1"}, "see this", std::nullopt, std::nullopt, InputOriginDirect{},
                                {attachment("i1"), attachment("v", AttachmentKind::video), attachment("i2")},
                                QueueReason::agentBusy, Date{1}, QueueItemState::waiting, std::nullopt, std::nullopt,
                                std::nullopt);
  // Names the second image only; "i1" stays unnamed to exercise the fallback name.
  item.attachments[2].fileName = "cat.png";
  const auto row = localUserMessage(item, Date{99});
  EXPECT_EQ(row.id, "q1");
  EXPECT_EQ(row.agentID, "a1");
  EXPECT_EQ(row.role, MessageRole::user);
  EXPECT_EQ(row.state, MessageState::done);
  EXPECT_EQ(row.createdAt, Date{99});
  // One text part and two images; the video leaves no part in the row.
  ASSERT_EQ(row.parts.size(), 3u);
  EXPECT_EQ(*row.parts[0].asText(), (TextPart{"see this", false}));
  const auto* first = row.parts[1].asFile();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "image.jpg");
  // The builder set image/png, yet the row says image/jpeg: the type is not taken from the
  // attachment.
  EXPECT_EQ(first->mimeType, "image/jpeg");
  EXPECT_EQ(first->ref, "outbox/i1");
  EXPECT_EQ(first->size, 1024);
  EXPECT_EQ(first->presentation, FilePresentation::inlineSquare);
  EXPECT_EQ(row.parts[2].asFile()->name, "cat.png");
  // An optional tests true whenever it holds a value, even an empty string, so this fails if any
  // of these fields is set at all.
  EXPECT_FALSE(row.sourceMessageID || row.clientMessageID || row.position || row.version || row.identityMerge ||
               row.turnID || row.agentPhase);
  // Empty text yields no text part, leaving just the two images.
  item.text.clear();
  EXPECT_EQ(localUserMessage(item, Date{99}).parts.size(), 2u);

  EXPECT_EQ(afterReceipt(ReceiptState::pending), AfterReceipt::unknown);
  EXPECT_EQ(afterReceipt(ReceiptState::accepted), AfterReceipt::inFlight);
  // Rejection is the one state that requeues, and it keeps the same id.
  EXPECT_EQ(afterReceipt(ReceiptState::rejected), AfterReceipt::requeueSameID);
  EXPECT_EQ(afterReceipt(ReceiptState::stale), AfterReceipt::inFlight);
  EXPECT_EQ(afterReceipt(ReceiptState::expired), AfterReceipt::unknown);
  EXPECT_EQ(afterReceipt(std::nullopt), AfterReceipt::unknown);
}

TEST(ImageJourney, EchoMatching) {
  const auto local = user("q1");
  auto echo = user("host-1");
  echo.clientMessageID = "q1";
  EXPECT_TRUE(matchesEcho(local, echo));
  auto agentEcho = echo;
  // Role and agent must agree as well: the matching client id does not save either of the next two
  // echoes.
  agentEcho.role = MessageRole::agent;
  EXPECT_FALSE(matchesEcho(local, agentEcho));
  auto otherAgent = echo;
  otherAgent.agentID = "a2";
  EXPECT_FALSE(matchesEcho(local, otherAgent));
  EXPECT_TRUE(matchesEcho(local, user("q1")));
  auto bySource = user("host-2");
  bySource.sourceMessageID = "q1";
  EXPECT_TRUE(matchesEcho(local, bySource));

  auto localWithSource = user("q1");
  localWithSource.sourceMessageID = "s";
  auto sameSource = user("host-3");
  sameSource.sourceMessageID = "s";
  EXPECT_TRUE(matchesEcho(localWithSource, sameSource));
  // Two empty source ids are equal strings but identify nothing; matching on them would join
  // unrelated messages.
  localWithSource.sourceMessageID = "";
  sameSource.sourceMessageID = "";
  EXPECT_FALSE(matchesEcho(localWithSource, sameSource));
}

TEST(ImageJourney, AdoptEcho) {
  FilePart image;
  image.name = "image.jpg";
  image.ref = "outbox/i1";
  image.presentation = FilePresentation::inlineSquare;
  auto local = user("q1", {MessagePart::text("mine"), MessagePart::file(image)});
  local.clientMessageID = "keep";

  FilePart hostFile;
  hostFile.name = "h.jpg";
  hostFile.ref = "remote/x";
  // None of these parts should reach the result: the texts are empty, and the file and status are
  // the host's own. The local text and image stay, so the row keeps pointing at its outbox file.
  auto echo = user("q1", {MessagePart::text(""), MessagePart::text("", true), MessagePart::file(hostFile),
                          MessagePart::status("sent")});
  echo.state = MessageState::streaming;
  echo.turnID = "t1";
  echo.sourceMessageID = "src";
  echo.position = TranscriptCoordinate{"e", 4};
  echo.createdAt = Date{777};
  auto adopted = adoptEcho(local, echo);
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->parts, (std::vector{MessagePart::text("mine"), MessagePart::file(image)}));  // empty echo text
  // The echo is still streaming and dated 777, but state and creation time stay local. Turn,
  // source id and position come from the echo.
  EXPECT_EQ(adopted->state, MessageState::done);
  EXPECT_EQ(adopted->turnID, "t1");
  EXPECT_EQ(adopted->sourceMessageID, "src");
  EXPECT_EQ(adopted->position, (TranscriptCoordinate{"e", 4}));
  EXPECT_EQ(adopted->version, std::nullopt);
  EXPECT_EQ(adopted->createdAt, Date{50});
  EXPECT_EQ(adopted->clientMessageID, "keep");

  // Once the echo has text, its text parts replace the local ones with their thinking flags kept,
  // and the local image follows them.
  echo.parts = {MessagePart::text("host says", false), MessagePart::text("thinking", true)};
  adopted = adoptEcho(local, echo);
  EXPECT_EQ(adopted->parts, (std::vector{MessagePart::text("host says"), MessagePart::text("thinking", true),
                                         MessagePart::file(image)}));
  auto stranger = user("other");
  EXPECT_EQ(adoptEcho(local, stranger), std::nullopt);
}

}  // namespace image_journey_test
}  // namespace varn::domain
