/*
 * Checks the life of a queued input: whether it is sent at once or queued, which item goes next,
 * how waiting items are edited, moved or canceled, and how a sent item is recognised among the
 * host's messages. The QueueReducer functions return new values or nothing, leaving the caller to
 * store the result. Recognition tries message identity first and then falls back to content within
 * a time window. QueueCapsules turns the remaining items into what the user sees and can tap.
 */
#include <gtest/gtest.h>

#include "domain/image_journey.h"
#include "domain/queue_reducer.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace queue_test {

using support::Date;
using support::DecodeError;
using support::decodeJsonText;
using support::encodeJsonText;
using support::Json;

const ConversationKey kKey{"h1", "a1"};

// A staged image is stored locally and has no remote reference yet. The size must not be zero,
// since that makes an attachment invalid.
InputAttachment image(std::string id, std::int64_t bytes = 100, InputAttachmentState state = InputAttachmentState::staged) {
  InputAttachment a;
  a.id = std::move(id);
  a.kind = AttachmentKind::image;
  a.outboxKey = "outbox/" + a.id;
  a.mimeType = "image/jpeg";
  a.byteSize = bytes;
  a.state = state;
  return a;
}

// The remote reference is what a message's file part is later compared with. A preparation ties
// the upload to the conversation kKey, so it does not count for another one.
InputAttachment uploaded(std::string id, bool prepared) {
  auto a = image(std::move(id), 100, InputAttachmentState::uploaded);
  a.remoteRef = "remote/" + a.id;
  if (prepared) a.preparation = AttachmentPreparation{kKey, ImageTransport::uploadedReference, a.id, a.outboxKey};
  return a;
}

// The number becomes the last byte of the id, so two annotations made with the same n are
// duplicates even if their texts differ.
ConversationAnnotation annotation(std::uint8_t n, std::string selected, std::string comment = "") {
  support::Uuid id;
  id.bytes[15] = n;
  return ConversationAnnotation{id, "m0", std::move(selected), std::move(comment)};
}

QueuedInput input(std::string id, QueueItemState state = QueueItemState::waiting, double enqueuedAt = 0) {
  return QueuedInput::make(std::move(id), kKey, "hello", std::nullopt, std::nullopt, InputOriginDirect{}, {},
                           QueueReason::agentBusy, Date{enqueuedAt}, state, std::nullopt, std::nullopt, std::nullopt);
}

// An empty text adds no part at all. Times are in seconds, which the matching tests rely on.
ChatMessage userMessage(std::string id, std::string text, double createdAt) {
  ChatMessage m;
  m.id = std::move(id);
  m.agentID = "a1";
  m.role = MessageRole::user;
  if (!text.empty()) m.parts.push_back(MessagePart::text(std::move(text)));
  m.state = MessageState::done;
  m.createdAt = Date{createdAt};
  return m;
}

TEST(QueuedInput, ConstructionAndJson) {
  // Building through make turns an empty annotation list into an absent one.
  const auto made = QueuedInput::make("q1", kKey, "hi", std::nullopt, std::nullopt, InputOriginDirect{}, {},
                                      QueueReason::hostOffline, Date{10}, QueueItemState::waiting, std::nullopt,
                                      std::vector<ConversationAnnotation>{}, std::nullopt);
  EXPECT_EQ(made.annotations, std::nullopt);
  const auto text = encodeJsonText(made);
  EXPECT_EQ(text, R"({"attachments":[],"enqueuedAt":10,"id":"q1","key":{"agentID":"a1","hostID":"h1"},)"
                  R"("origin":{"direct":{}},"reason":"hostOffline","state":"waiting","text":"hi"})");
  EXPECT_EQ(decodeJsonText<QueuedInput>(text), made);

  // Decoding does not normalise as make does: an empty list in the JSON stays present, and the
  // item therefore differs from the built one.
  Json json = support::parseJson(text);
  json["annotations"] = Json::array();
  const auto withEmpty = support::decodeJson<QueuedInput>(json);
  ASSERT_TRUE(withEmpty.annotations.has_value());
  EXPECT_TRUE(withEmpty.annotations->empty());
  EXPECT_NE(withEmpty, made);

  // Fills the optional fields so that the round trip would show one that is lost in either
  // direction.
  auto full = made;
  full.origin = InputOriginSequenceStep{"seq", 2};
  full.attachments = {image("i1")};
  full.composerSourceText = "src";
  full.skillProjectID = "proj";
  full.submittedAt = Date{11.5};
  full.matchedMessageID = "m9";
  full.answerTarget = AttentionSourceReference{{kKey, AttentionKind::awaitingReply, "q", "g"}, {"e", 1}};
  full.annotations = std::vector{annotation(1, "sel", "note")};
  full.forkAttachment = PaseoForkAttachment{kKey, "/w", {1, 2}};
  EXPECT_EQ(decodeJsonText<QueuedInput>(encodeJsonText(full)), full);

  // These fields have no default on decoding; leaving out any one of them refuses the item.
  for (const char* key : {"origin", "attachments", "reason", "enqueuedAt", "state", "key"}) {
    Json damaged = support::parseJson(text);
    damaged.erase(key);
    EXPECT_THROW(support::decodeJson<QueuedInput>(damaged), DecodeError) << key;
  }
  Json badState = support::parseJson(text);
  badState["state"] = "cancelled";
  EXPECT_THROW(support::decodeJson<QueuedInput>(badState), DecodeError);
}

TEST(QueuedInput, OriginJson) {
  EXPECT_EQ(decodeJsonText<InputOrigin>(R"({"direct":{}})"), InputOrigin{InputOriginDirect{}});
  // An unknown key beside a known one is ignored, while two known cases are ambiguous and refused.
  EXPECT_EQ(decodeJsonText<InputOrigin>(R"({"prompt":{"templateID":"t"},"other":{}})"), InputOrigin{InputOriginPrompt{"t"}});
  EXPECT_EQ(encodeJsonText(InputOrigin{InputOriginSequenceStep{"s", 3}}), R"({"sequenceStep":{"sequenceID":"s","stepIndex":3}})");
  try {
    decodeJsonText<InputOrigin>(R"({"direct":{},"prompt":{"templateID":"t"}})");
    ADD_FAILURE();
  } catch (const DecodeError& e) {
    EXPECT_EQ(e.description(), "Invalid number of keys found, expected one.");
  }
  EXPECT_THROW(decodeJsonText<InputOrigin>(R"({"prompt":{}})"), DecodeError);
  EXPECT_THROW(decodeJsonText<InputOrigin>(R"({"sequenceStep":{"sequenceID":"s"}})"), DecodeError);
  EXPECT_THROW(decodeJsonText<InputOrigin>(R"({"direct":true})"), DecodeError);
}

TEST(QueuedInput, HostTextAndSubmittableContent) {
  auto q = input("q1");
  EXPECT_EQ(q.hostText(), "hello");
  q.annotations = std::vector{annotation(1, "passage")};
  const auto host = q.hostText();
  // The annotation text is placed before the typed text, which stays at the end unchanged.
  EXPECT_TRUE(host.ends_with("hello"));
  EXPECT_GT(host.size(), 5u);
  q.text = "   ";
  EXPECT_TRUE(q.hasSubmittableContent());  // the annotation is content
  q.annotations.reset();
  EXPECT_FALSE(q.hasSubmittableContent());
  EXPECT_EQ(QueueAdmission{QueueAdmissionQueued{QueueReason::agentBusy}},
            QueueAdmission{QueueAdmissionQueued{QueueReason::agentBusy}});
  EXPECT_NE(QueueAdmission{QueueAdmissionQueued{QueueReason::agentBusy}},
            QueueAdmission{QueueAdmissionQueued{QueueReason::hostOffline}});
  EXPECT_NE(QueueAdmission{QueueAdmissionQueued{QueueReason::agentBusy}}, QueueAdmission{QueueAdmissionDispatchNow{}});
  EXPECT_TRUE(QueuePolicy{}.serialPerConversation && QueuePolicy{}.drainOnTurnEnd);
}

TEST(QueueReducer, Admit) {
  using QueueReducer::admit;
  const QueueAdmission now = QueueAdmissionDispatchNow{};
  const QueueAdmission pending = QueueAdmissionQueued{QueueReason::attachmentsPending};
  // Being offline is checked before being busy, so it is the reason given when both hold.
  EXPECT_EQ(admit(false, true, {}, kKey, true), QueueAdmission{QueueAdmissionQueued{QueueReason::hostOffline}});
  EXPECT_EQ(admit(true, true, {}, kKey, true), QueueAdmission{QueueAdmissionQueued{QueueReason::agentBusy}});
  EXPECT_EQ(admit(true, false, {}, kKey, false), now);
  // A staged image holds the input back unless the last argument is true.
  EXPECT_EQ(admit(true, false, {image("i")}, kKey, false), pending);
  EXPECT_EQ(admit(true, false, {image("i")}, kKey, true), now);
  // An upload prepared for this conversation needs no such permission. The same upload offered to
  // another conversation stays pending, because its preparation names kKey.
  EXPECT_EQ(admit(true, false, {uploaded("u", true)}, kKey, false), now);
  EXPECT_EQ(admit(true, false, {uploaded("u", true)}, {"h1", "other"}, false), pending);
  EXPECT_EQ(admit(true, false, {uploaded("u", false)}, kKey, true), now);
  // The permission does not help attachments that are still uploading, have failed or are invalid.
  EXPECT_EQ(admit(true, false, {image("i", 10, InputAttachmentState::uploading)}, kKey, true), pending);
  EXPECT_EQ(admit(true, false, {image("i", 10, InputAttachmentState::failed)}, kKey, true), pending);
  EXPECT_EQ(admit(true, false, {image("i", 0)}, kKey, true), pending);  // invalid
}

TEST(QueueReducer, Dispatchable) {
  using QueueReducer::dispatchable;
  auto ready = input("B");
  auto notReady = input("B");
  notReady.attachments = {image("i", 10, InputAttachmentState::uploading)};
  auto later = input("C");
  // Finished items are skipped, and the first waiting one is the candidate.
  EXPECT_EQ(dispatchable({input("A", QueueItemState::done), ready, later}, true, false, true), ready);
  // When that candidate is not ready, nothing is sent: a later item must not overtake it, or the
  // messages would arrive out of order. An item with an unavailable skill blocks the queue in the
  // same way.
  EXPECT_EQ(dispatchable({notReady, later}, true, false, true), std::nullopt);
  EXPECT_EQ(dispatchable({input("A", QueueItemState::dispatching), ready}, true, false, true), ready);
  auto skill = ready;
  skill.reason = QueueReason::skillUnavailable;
  EXPECT_EQ(dispatchable({skill, later}, true, false, true), std::nullopt);
  EXPECT_EQ(dispatchable({ready}, false, false, true), std::nullopt);
  EXPECT_EQ(dispatchable({ready}, true, true, true), std::nullopt);
  EXPECT_EQ(dispatchable({}, true, false, true), std::nullopt);
}

TEST(QueueReducer, RequeueEditCancel) {
  auto q = input("q");
  q.state = QueueItemState::failed;
  q.submittedAt = Date{5};
  q.matchedMessageID = "m";
  // Requeueing resets the state and sets the new reason but keeps the submission time and the
  // matched message, so the record of the earlier attempt is not lost.
  const auto back = QueueReducer::requeue(q, QueueReason::hostOffline);
  EXPECT_EQ(back.state, QueueItemState::waiting);
  EXPECT_EQ(back.reason, QueueReason::hostOffline);
  EXPECT_EQ(back.submittedAt, Date{5});
  EXPECT_EQ(back.matchedMessageID, "m");

  // An item being dispatched can no longer be edited, since its old text may already be on the
  // way.
  EXPECT_EQ(QueueReducer::edit(input("d", QueueItemState::dispatching), "x", std::nullopt), std::nullopt);
  auto waiting = input("w");
  waiting.reason = QueueReason::skillUnavailable;
  waiting.composerSourceText = "src";
  waiting.attachments = {image("i")};
  waiting.annotations = std::vector{annotation(1, "s")};
  // New text makes the skill problem and the composer source obsolete: the reason returns to
  // agentBusy and the source is cleared. A missing attachment argument keeps the attachments,
  // while an empty list, as below, removes them.
  const auto edited = QueueReducer::edit(waiting, "new", std::nullopt);
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->text, "new");
  EXPECT_EQ(edited->reason, QueueReason::agentBusy);
  EXPECT_EQ(edited->composerSourceText, std::nullopt);
  EXPECT_EQ(edited->attachments, waiting.attachments);
  EXPECT_EQ(edited->annotations, waiting.annotations);
  EXPECT_TRUE(QueueReducer::edit(waiting, "new", std::vector<InputAttachment>{})->attachments.empty());
  waiting.reason = QueueReason::hostOffline;
  EXPECT_EQ(QueueReducer::edit(waiting, "x", std::nullopt)->reason, QueueReason::hostOffline);

  // A failed item cannot be canceled; a waiting one comes back as the same item in the canceled
  // state.
  EXPECT_EQ(QueueReducer::cancel(input("f", QueueItemState::failed)), std::nullopt);
  auto canceled = input("w");
  canceled.state = QueueItemState::canceled;
  EXPECT_EQ(QueueReducer::cancel(input("w")), canceled);
}

TEST(QueueReducer, Move) {
  const std::vector queue{input("W1"), input("D", QueueItemState::done), input("W2"), input("W3")};
  // Turns a refused move into an empty list, so a comparison with expected ids fails instead of
  // reading an empty optional.
  auto ids = [](const std::optional<std::vector<QueuedInput>>& q) {
    std::vector<std::string> out;
    if (q) {
      for (const auto& i : *q) out.push_back(i.id);
    }
    return out;
  };
  using V = std::vector<std::string>;
  // The index counts waiting items, and the others keep their slots. W1, W2, W3 become W3, W1, W2
  // and fill positions 0, 2 and 3, with D still at 1.
  EXPECT_EQ(ids(QueueReducer::move(queue, "W3", 0)), (V{"W3", "D", "W1", "W2"}));
  EXPECT_EQ(ids(QueueReducer::move(queue, "W1", 2)), (V{"W2", "D", "W3", "W1"}));
  // Three waiting items allow the indexes 0 to 2. Moving an item to its own index is valid and
  // returns an equal queue, not a refusal.
  EXPECT_EQ(QueueReducer::move(queue, "W1", 3), std::nullopt);
  EXPECT_EQ(QueueReducer::move(queue, "W1", -1), std::nullopt);
  EXPECT_EQ(QueueReducer::move(queue, "D", 0), std::nullopt);
  EXPECT_EQ(QueueReducer::move(queue, "nope", 0), std::nullopt);
  EXPECT_EQ(QueueReducer::move(queue, "W2", 1), queue);
}

TEST(QueueReducer, CanSubmit) {
  using QueueReducer::canSubmit;
  // Four attachments are the limit, and with attachments the text may be empty.
  EXPECT_FALSE(canSubmit("x", {image("1"), image("2"), image("3"), image("4"), image("5")}, {}));
  EXPECT_TRUE(canSubmit("", {image("1"), image("2"), image("3"), image("4")}, {}));
  EXPECT_FALSE(canSubmit("x", {image("1"), image("1")}, {}));
  EXPECT_FALSE(canSubmit("x", {image("1", 0)}, {}));
  EXPECT_FALSE(canSubmit("  \n", {}, {}));
  // The quoted passage is what counts; its comment may be empty. A blank passage or a repeated
  // annotation id blocks the input even when the text is fine.
  EXPECT_TRUE(canSubmit("", {}, {annotation(1, "passage", "")}));
  EXPECT_FALSE(canSubmit("x", {}, {annotation(1, "\n\n")}));
  EXPECT_FALSE(canSubmit("x", {}, {annotation(1, "a"), annotation(1, "b")}));
  EXPECT_TRUE(canSubmit(" x ", {}, {}));
}

TEST(QueueReducer, MatchingMessageIdentityPass) {
  auto q = input("q1", QueueItemState::dispatching);
  // Without a submission time nothing can match, even though the id and text agree here.
  EXPECT_EQ(QueueReducer::matchingMessage(q, {userMessage("q1", "hello", 0)}, {}), std::nullopt);  // not submitted
  q.submittedAt = Date{1000};
  // An identity match ignores both text and time: this message reads differently and comes three
  // hours later, far outside the content window.
  auto late = userMessage("host-7", "something else", 1000 + 3 * 3600);
  late.clientMessageID = "q1";
  EXPECT_EQ(QueueReducer::matchingMessage(q, {late}, {}), late);
  // The last argument holds ids of messages already claimed by other items, so one message cannot
  // confirm two inputs.
  EXPECT_EQ(QueueReducer::matchingMessage(q, {late}, {"host-7"}), std::nullopt);
  // Identity alone is not enough. The message must also come from the user, be complete and belong
  // to the same agent.
  auto agentReply = late;
  agentReply.role = MessageRole::agent;
  auto streaming = late;
  streaming.state = MessageState::streaming;
  auto otherAgent = late;
  otherAgent.agentID = "a2";
  EXPECT_EQ(QueueReducer::matchingMessage(q, {agentReply, streaming, otherAgent}, {}), std::nullopt);

  // The untouched local row is passed over; the echo after it is the answer.
  q.text = "hello";
  const auto local = ImageJourney::localUserMessage(q, Date{1000});
  auto echo = userMessage("host-8", "hello", 1001);
  echo.sourceMessageID = "q1";
  EXPECT_EQ(QueueReducer::matchingMessage(q, {local, echo}, {}), echo);
  // With only the local row, the content pass finds it (its text is the host text).
  EXPECT_EQ(QueueReducer::matchingMessage(q, {local}, {}), local);
}

TEST(QueueReducer, MatchingMessageContentPass) {
  auto q = input("q1", QueueItemState::dispatching);
  q.submittedAt = Date{1000};
  const auto at = [&](double t) { return userMessage("m", "hello", t); };
  // The window runs from 5 seconds before submission to 300 after, both ends included: 995 to 1300
  // for a submission at 1000.
  EXPECT_EQ(QueueReducer::matchingMessage(q, {at(995)}, {}), at(995));
  EXPECT_EQ(QueueReducer::matchingMessage(q, {at(1300)}, {}), at(1300));
  EXPECT_EQ(QueueReducer::matchingMessage(q, {at(994.999)}, {}), std::nullopt);
  EXPECT_EQ(QueueReducer::matchingMessage(q, {at(1300.001)}, {}), std::nullopt);
  // Two messages that fit equally well are ambiguous, so none is chosen. Once "m2" is claimed, a
  // single candidate remains and matches.
  EXPECT_EQ(QueueReducer::matchingMessage(q, {userMessage("m1", "hello", 1001), userMessage("m2", "hello", 1002)}, {}),
            std::nullopt);
  EXPECT_EQ(QueueReducer::matchingMessage(q, {userMessage("m1", "hello", 1001), userMessage("m2", "hello", 1002)}, {"m2"}),
            userMessage("m1", "hello", 1001));
  EXPECT_EQ(QueueReducer::matchingMessage(q, {userMessage("m1", "hello ", 1001)}, {}), std::nullopt);  // no trimming

  auto thinking = userMessage("m1", "hel", 1001);
  // Text parts are joined before comparing, so "hel" and "lo" equal "hello", even with the flag
  // set on the second part.
  thinking.parts.push_back(MessagePart::text("lo", true));
  EXPECT_EQ(QueueReducer::matchingMessage(q, {thinking}, {}), thinking);

  // Uploads must match the message's file references, counts included.
  auto withUpload = q;
  withUpload.attachments = {uploaded("u1", true)};
  auto withFile = userMessage("m1", "hello", 1001);
  FilePart file;
  file.name = "x.jpg";
  file.ref = "remote/u1";
  withFile.parts.push_back(MessagePart::file(file));
  EXPECT_EQ(QueueReducer::matchingMessage(withUpload, {withFile}, {}), withFile);
  EXPECT_EQ(QueueReducer::matchingMessage(withUpload, {at(1001)}, {}), std::nullopt);
  // The same reference twice does not equal one upload, so a plain set comparison would not be
  // enough.
  auto twoFiles = withFile;
  twoFiles.parts.push_back(MessagePart::file(file));
  EXPECT_EQ(QueueReducer::matchingMessage(withUpload, {twoFiles}, {}), std::nullopt);

  auto failed = q;
  // A failed item is no longer matched by content, and neither is one that carries a fork
  // attachment.
  failed.state = QueueItemState::failed;
  EXPECT_EQ(QueueReducer::matchingMessage(failed, {at(1001)}, {}), std::nullopt);
  auto forked = q;
  forked.forkAttachment = PaseoForkAttachment{kKey, "/w", {1}};
  EXPECT_EQ(QueueReducer::matchingMessage(forked, {at(1001)}, {}), std::nullopt);

  auto annotated = q;
  annotated.annotations = std::vector{annotation(1, "passage")};
  // The comparison uses the host text, which includes the annotation, so a message with just the
  // typed text is not this input.
  EXPECT_EQ(QueueReducer::matchingMessage(annotated, {at(1001)}, {}), std::nullopt);
  const auto hostMessage = userMessage("m", annotated.hostText(), 1001);
  EXPECT_EQ(QueueReducer::matchingMessage(annotated, {hostMessage}, {}), hostMessage);
}

TEST(QueueCapsules, ProjectAndTap) {
  auto a = input("A", QueueItemState::waiting, 5);
  a.composerSourceText = "shown";
  const auto b = input("B", QueueItemState::failed, 1);
  const auto c = input("C", QueueItemState::done, 3);
  const auto d = input("D", QueueItemState::dispatching, 1);
  // The finished item is dropped and the rest are sorted by enqueue time. B and D both have time 1
  // and keep their queue order, and A with time 5 comes last.
  const auto capsules = QueueCapsules::project({a, b, c, d});
  ASSERT_EQ(capsules.size(), 3u);
  EXPECT_EQ(capsules[0].id, "B");
  EXPECT_EQ(capsules[0].kind, QueueCapsule::Kind::failed);
  EXPECT_EQ(capsules[1].id, "D");
  EXPECT_EQ(capsules[2].id, "A");
  EXPECT_EQ(capsules[2].text, "shown");
  EXPECT_TRUE(capsules[2].annotations.empty());
  // What a tap does depends on the state: a failed item is reloaded, one being dispatched is
  // merely explained, and a waiting one is recalled with the composer source if it has one.
  EXPECT_EQ(QueueCapsules::tap(capsules[0]), QueueCapsuleTap{(QueueCapsuleReloadFailed{"B", "hello"})});
  EXPECT_EQ(QueueCapsules::tap(capsules[1]), QueueCapsuleTap{QueueCapsuleExplainDispatching{}});
  EXPECT_EQ(QueueCapsules::tap(capsules[2]), QueueCapsuleTap{(QueueCapsuleRecall{"A", "shown"})});
  EXPECT_FALSE(QueueCapsules::mountsDrawer || QueueCapsules::mountsQueuedChip);
}

}  // namespace queue_test
}  // namespace varn::domain
