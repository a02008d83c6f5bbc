#include <gtest/gtest.h>

#include <QCoreApplication>

#include <functional>
#include <memory>

#include "domain/file_part.h"
#include "domain/tolm_change.h"
#include "domain/tolm_snapshot.h"
#include "timeline/conversation_presentation_context.h"
#include "ui/conversation/cards/file_edits_card_model.h"
#include "ui/conversation/cards/tool_call_card_model.h"
#include "ui/conversation/cards/transcript_card_models.h"
#include "ui/conversation/message/message_row_model.h"
#include "ui/conversation/message/user_message_model.h"
#include "ui/conversation/testing/fixture_message.h"
#include "ui/conversation/testing/fixture_timeline.h"
#include "ui/conversation/tests/conversation_test_support.h"
#include "ui/conversation/tests/user_segment_memory.h"
#include "ui/conversation/timeline/message_row_ref_model.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/conversation/timeline_services.h"

namespace varn::ui::conversation {
namespace timeline_row_ref_test {

using domain::AgentMessagePhase;
using domain::ChatMessage;
using domain::MessagePart;
using domain::MessageRole;
using domain::MessageState;

ChatMessage message(std::string id, MessageRole role, std::string turn, std::vector<MessagePart> parts,
                    std::int64_t position, MessageState state = MessageState::done,
                    std::optional<AgentMessagePhase> phase = std::nullopt) {
  ChatMessage m = testing::fixtureMessage(std::move(id), role, std::move(turn), std::move(parts), position);
  m.state = state;
  m.agentPhase = phase;
  return m;
}

domain::ChatTurn finished(std::string id) {
  domain::ChatTurn t;
  t.id = std::move(id);
  t.agentID = "a1";
  t.status = domain::TurnStatus::completed;
  t.startedAt = support::Date{736214400};
  t.endedAt = support::Date{736214430};
  return t;
}

MessagePart toolPart(std::string callID, std::string name, std::string description) {
  domain::ToolCallPart part(std::move(callID), std::move(name), "", std::move(description), std::nullopt,
                            domain::ToolCallState::done, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  return MessagePart::toolCall(std::move(part));
}

// A timeline of one finished turn: the prompt, a working step with a tool
// call and the concluding answer; its view model over the test's
// environment, with the options the test sets.
struct Timeline {
  explicit Timeline(const std::function<void(TimelineViewModel::Options&)>& configure = {},
                    std::vector<ChatMessage> messages = {}) {
    std::vector<domain::ChatTurn> turns;
    if (messages.empty()) {
      messages = {message("u1", MessageRole::user, "t1", {MessagePart::text("Why does it fail?")}, 1),
                  message("p1", MessageRole::agent, "t1", {toolPart("c1", "read", "read the log")}, 2,
                          MessageState::done, AgentMessagePhase::commentary),
                  message("a1", MessageRole::agent, "t1", {MessagePart::text("The timer was too short.")}, 3,
                          MessageState::done, AgentMessagePhase::finalAnswer)};
      turns.push_back(finished("t1"));
    }
    testing::FixtureTimeline opened = testing::openFixtureTimeline({.clock = views.clock,
                                                                    .messages = std::move(messages),
                                                                    .turns = std::move(turns),
                                                                    .presented = domain::ConversationKey{"h1", "a1"}});
    model = opened.model;
    context = opened.context;
    TimelineViewModel::Options vm = std::move(opened.view);
    vm.environment = &views.environment;
    vm.tasks = views.tasks();
    vm.locale = "en_US";
    vm.timeZone = "UTC";
    if (configure) configure(vm);
    view = std::make_unique<TimelineViewModel>(std::move(vm));
  }
  int indexOf(const std::string& id) const { return view->indexOfTarget(QString::fromStdString(id)); }
  MessageRowRefModel* ref(const std::string& id) {
    return static_cast<MessageRowRefModel*>(view->messageRowRef(indexOf(id)));
  }
  // A display frame: streamed text is revealed, the rows brought up to date.
  void settle() {
    views.advance(std::chrono::milliseconds(16));
    model->advanceFrame(views.clock->now().secondsSince2001);
    QCoreApplication::processEvents();
  }
  // Opens the turn whose prompt is `id`.
  void expand(const std::string& id) {
    const auto index = view->rows().indexOf(id);
    model->expandTurn(*view->rows().row(*index).section);
    settle();
  }

  conversation_testing::Views views;
  std::shared_ptr<timeline::TimelineListModel> model;
  std::shared_ptr<timeline::ConversationPresentationContext> context;
  std::unique_ptr<TimelineViewModel> view;
};

// Under the concluding reply: the copy always, the share and the time as
// the timeline admits them; the copy and the share put their texts on the
// pasteboard. The working step and the prompt get none.
TEST(TimelineRowRef, TheConclusionCarriesTheActionsTheTimelineAdmits) {
  struct Case {
    bool share;
    bool time;
  };
  for (const Case c : {Case{true, true}, Case{false, false}, Case{true, false}}) {
    SCOPED_TRACE(std::to_string(c.share) + std::to_string(c.time));
    Timeline t([&](TimelineViewModel::Options& o) {
      o.allowsMessageShare = c.share;
      o.showsTimelineTimestamp = c.time;
    });
    MessageRowRefModel* answer = t.ref("a1");
    ASSERT_NE(answer, nullptr);
    AgentReplyActionsModel* actions = answer->replyActions();
    ASSERT_TRUE(actions->shown());
    EXPECT_TRUE(actions->hasCopy());
    EXPECT_EQ(actions->hasShare(), c.share);
    EXPECT_EQ(actions->hasClock(), c.time);
    if (c.time) {
      EXPECT_TRUE(actions->clock().contains(QStringLiteral("12:00"))) << actions->clock().toStdString();
    }
    // The message row is told whether sharing is allowed.
    EXPECT_EQ(answer->messageRow()->inputs().allowsMessageShare, c.share);
    actions->copy();
    actions->share();
    std::vector<std::string> expected{"The timer was too short."};
    if (c.share) expected.push_back("Why does it fail?");
    EXPECT_EQ(t.views.pasteboard, expected);
    EXPECT_FALSE(t.ref("u1")->replyActions()->shown());
  }
}

// A reply gets its actions once it has finished, and the row follows its
// message without being made again.
TEST(TimelineRowRef, AStreamedConclusionGetsItsActionsWhenItEnds) {
  Timeline t({}, {message("u1", MessageRole::user, "t1", {MessagePart::text("Go")}, 1)});
  ChatMessage reply = message("a1", MessageRole::agent, "t1", {MessagePart::text("Working")}, 2,
                              MessageState::streaming, AgentMessagePhase::finalAnswer);
  t.model->upsert(reply, false, true);
  t.settle();
  MessageRowRefModel* ref = t.ref("a1");
  ASSERT_NE(ref, nullptr);
  EXPECT_TRUE(ref->messageRow()->inputs().isOpenTail);
  EXPECT_FALSE(ref->replyActions()->shown());
  int shown = 0;
  QObject::connect(ref->replyActions(), &AgentReplyActionsModel::changed, [&] { ++shown; });
  reply.state = MessageState::done;
  reply.parts = {MessagePart::text("Working, done.")};
  t.model->upsert(reply, false, true);
  t.model->apply(domain::TolmChange(domain::change::TurnChanged{finished("t1")}));
  t.settle();
  EXPECT_EQ(t.ref("a1"), ref);
  EXPECT_FALSE(ref->messageRow()->inputs().isOpenTail);
  EXPECT_TRUE(ref->replyActions()->shown());
  EXPECT_GE(shown, 1);
}

// The prompt is read by the replies under it: a changed prompt reaches the
// share of the turn's answer, whose own row did not change.
TEST(TimelineRowRef, AChangedPromptReachesTheShareUnderTheAnswer) {
  Timeline t([](TimelineViewModel::Options& o) { o.allowsMessageShare = true; });
  AgentReplyActionsModel* actions = t.ref("a1")->replyActions();
  ASSERT_TRUE(actions->hasShare());
  t.model->upsert(message("u1", MessageRole::user, "t1", {MessagePart::text("Why does it still fail?")}, 1), false,
                  true);
  t.settle();
  actions->share();
  EXPECT_EQ(t.views.pasteboard, (std::vector<std::string>{"Why does it still fail?"}));
}

// What the embedding screen hands the timeline reaches every message row:
// the channels of files and sent images and the resend.
TEST(TimelineRowRef, TheScreensChannelsReachTheMessageRows) {
  std::vector<std::string> resent;
  Timeline t([&](TimelineViewModel::Options& o) {
    o.fileChannel = AttachmentSource{nullptr, "h1", "codex"};
    o.sentImageHostID = "h1";
  });
  for (const char* id : {"u1", "a1"}) {
    SCOPED_TRACE(id);
    const MessageRowInputs& inputs = t.ref(id)->messageRow()->inputs();
    ASSERT_TRUE(inputs.fileChannel);
    EXPECT_EQ(inputs.fileChannel->hostID, "h1");
    EXPECT_EQ(inputs.fileChannel->ecosystem, "codex");
    EXPECT_EQ(inputs.sentImageHostID, "h1");
  }
  // The prompt's copy text is its own text.
  EXPECT_EQ(t.ref("u1")->messageRow()->inputs().userMessageCopyText, std::optional<std::string>("Why does it fail?"));
  EXPECT_FALSE(Timeline().ref("u1")->messageRow()->inputs().fileChannel);

  // A prompt whose images' fate is unknown offers the resend only when the
  // screen gave one, and it names the message.
  domain::FilePart image;
  image.name = "photo.png";
  image.mimeType = "image/png";
  image.ref = "ref-1";
  image.presentation = domain::FilePresentation::inlineSquare;
  const std::vector<ChatMessage> unknown{message("u9", MessageRole::user, "t9",
                                                 {MessagePart::file(image), MessagePart::text("look")}, 1,
                                                 MessageState::unknown)};
  Timeline withResend([&](TimelineViewModel::Options& o) { o.onResendUnknown = [&](const std::string& id) { resent.push_back(id); }; },
                      unknown);
  MessageRowModel* row = withResend.ref("u9")->messageRow();
  ASSERT_TRUE(row->showsResend());
  row->resendUnknown();
  EXPECT_EQ(resent, (std::vector<std::string>{"u9"}));
  Timeline withoutResend({}, unknown);
  EXPECT_TRUE(withoutResend.ref("u9")->messageRow()->showsUnknownImagesNote());
  EXPECT_FALSE(withoutResend.ref("u9")->messageRow()->showsResend());
}

// A tool card's disclosure is the model's: it opens by default only when it
// asked to and shows no shell block; opening it writes the model, keeps the
// message's tools apart from then on, and closing it writes it back.
TEST(TimelineRowRef, AToolCardsDisclosureIsTheModels) {
  Timeline t;
  t.expand("u1");
  MessageRowRefModel* step = t.ref("p1");
  ASSERT_NE(step, nullptr);
  ASSERT_NE(step->messageRow(), nullptr);
  EXPECT_TRUE(step->messageRow()->inputs().aggregatesTools);
  ToolCallCardViewModel* card = nullptr;
  for (const QVariant& entry : step->messageRow()->rows()) {
    const QVariantMap map = entry.toMap();
    if (map.value("kind").toString() == QStringLiteral("toolCard")) {
      card = qobject_cast<ToolCallCardViewModel*>(map.value("model").value<QObject*>());
    }
  }
  ASSERT_NE(card, nullptr);
  EXPECT_FALSE(card->expanded());
  card->toggle();
  EXPECT_EQ(t.model->toolDisclosure("p1", "c1"), std::optional<bool>(true));
  t.settle();
  EXPECT_TRUE(card->expanded());
  EXPECT_FALSE(step->messageRow()->inputs().aggregatesTools);
  card->toggle();
  EXPECT_EQ(t.model->toolDisclosure("p1", "c1"), std::optional<bool>(false));
}

// A run of tool messages is one row drawing the group's card under the
// run's first message; its disclosure is the model's, and a live update of
// any message of the run dims the row.
TEST(TimelineRowRef, AGroupRowDrawsItsCardWithTheModelsDisclosure) {
  const auto read = [](std::string id, std::string callID, std::int64_t position) {
    return message(std::move(id), MessageRole::agent, "t1", {toolPart(std::move(callID), "read", "read a file")},
                   position, MessageState::done, AgentMessagePhase::commentary);
  };
  Timeline t({}, {message("u1", MessageRole::user, "t1", {MessagePart::text("Read them")}, 1), read("r1", "c1", 2),
                  read("r2", "c2", 3), read("r3", "c3", 4)});
  t.expand("u1");
  const int index = t.indexOf("r1");
  ASSERT_GE(index, 0);
  ASSERT_EQ(t.indexOf("r2"), -1);
  EXPECT_EQ(t.view->data(t.view->index(index), TimelineViewModel::GroupSizeRole).toInt(), 3);
  MessageRowRefModel* ref = t.ref("r1");
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->identifier(), QStringLiteral("message-r1"));
  EXPECT_EQ(ref->messageRow(), nullptr);
  FileEditsCardModel* card = ref->groupCard();
  ASSERT_NE(card, nullptr);
  EXPECT_FALSE(ref->replyActions()->shown());
  EXPECT_FALSE(card->expanded());
  card->toggle();
  EXPECT_TRUE(t.model->toolGroupDisclosure("r1", "c1").isExpanded);
  t.settle();
  EXPECT_TRUE(card->expanded());
  EXPECT_EQ(ref->groupCard(), card);

  int pulsed = 0;
  QObject::connect(ref, &MessageRowRefModel::pulsed, [&] { ++pulsed; });
  ChatMessage changed = read("r3", "c3", 4);
  changed.parts = {toolPart("c3", "read", "read another file")};
  t.model->upsert(changed, false, true);
  t.settle();
  EXPECT_EQ(pulsed, 1);
}

// The rules and the hairline take their room by where they stand.
TEST(TimelineRowRef, DividersAndHairlinesTakeTheirRoom) {
  Timeline t;
  // Folded: the rule sits right under the header, 8 above and 2 below.
  const QModelIndex prompt = t.view->index(t.indexOf("u1"));
  EXPECT_EQ(t.view->data(prompt, TimelineViewModel::DividerRole).toString(), QStringLiteral("afterHeader"));
  EXPECT_EQ(t.view->data(prompt, TimelineViewModel::DividerTopPaddingRole).toInt(), 8);
  EXPECT_EQ(t.view->data(prompt, TimelineViewModel::DividerBottomPaddingRole).toInt(), 2);
  EXPECT_EQ(t.view->data(prompt, TimelineViewModel::HairlineTopPaddingRole).toInt(), 10);
  t.expand("u1");
  const QModelIndex step = t.view->index(t.indexOf("p1"));
  EXPECT_EQ(t.view->data(step, TimelineViewModel::DividerRole).toString(), QStringLiteral("afterProcess"));
  EXPECT_EQ(t.view->data(step, TimelineViewModel::DividerTopPaddingRole).toInt(), 0);
  EXPECT_EQ(t.view->data(step, TimelineViewModel::DividerBottomPaddingRole).toInt(), 0);
}

// Opening a thinking section tells the model, which remembers it and opens
// the turn; the row made again starts it open.
TEST(TimelineRowRef, OpeningThinkingIsRememberedAndOpensTheTurn) {
  Timeline t({}, {message("u1", MessageRole::user, "t1", {MessagePart::text("Go")}, 1),
                  message("a1", MessageRole::agent, "t1",
                          {MessagePart::text("weighing it", true), MessagePart::text("Done.")}, 2)});
  // Folded, the turn would show its answer from the prose on.
  t.expand("u1");
  MessageRowRefModel* answer = t.ref("a1");
  ASSERT_NE(answer, nullptr);
  ThinkingSectionModel* thinking = nullptr;
  for (const QVariant& entry : answer->messageRow()->rows()) {
    const QVariantMap map = entry.toMap();

    if (map.value("kind").toString() == QStringLiteral("thinking")) {
      thinking = qobject_cast<ThinkingSectionModel*>(map.value("model").value<QObject*>());
    }
  }
  ASSERT_NE(thinking, nullptr);
  EXPECT_FALSE(answer->messageRow()->inputs().initiallyExpandedThinking);
  // The reader folds the turn; the section still on screen opens it again.
  const timeline::TurnSection section = *t.view->rows().row(*t.view->rows().indexOf("u1")).section;
  t.model->toggleCollapsed(section);
  ASSERT_TRUE(t.model->header(section, t.views.clock->now()).isCollapsed);
  thinking->toggle();
  EXPECT_TRUE(t.model->isThinkingManuallyOpen("a1"));
  EXPECT_FALSE(t.model->header(section, t.views.clock->now()).isCollapsed);
  t.settle();
  EXPECT_TRUE(answer->messageRow()->inputs().initiallyExpandedThinking);
}

// A long user segment the reader expanded stays expanded when its row is
// made again (scrolled away and back): the timeline hands every row the
// screen's memory. Without one, the new row shows the segment cut.
TEST(TimelineRowRef, AnExpandedUserSegmentOutlivesItsRow) {
  std::string text;
  for (int line = 1; line <= 45; ++line) text += "line " + std::to_string(line) + "\n";
  for (const bool remembers : {true, false}) {
    SCOPED_TRACE(remembers ? "with the screen's memory" : "without a memory");
    Timeline t(
        [&](TimelineViewModel::Options& o) {
          if (!remembers) o.expansionHistory = nullptr;
        },
        {message("u1", MessageRole::user, "t1", {MessagePart::text(text)}, 1),
         message("a1", MessageRole::agent, "t1", {MessagePart::text("Read.")}, 2, MessageState::done,
                 AgentMessagePhase::finalAnswer)});
    const testing::ReopenedSegment seen = testing::openThenMakeAgain(*t.view, t.indexOf("u1"), [] {});
    ASSERT_TRUE(seen.found);
    ASSERT_TRUE(seen.cutAtFirst);
    EXPECT_TRUE(seen.openedFirst);
    EXPECT_EQ(seen.cutAgain, !remembers);
  }
}

// A live update that replaced a row's message dims the row once; an old
// mark is only consumed, and so is every mark with reduced motion.
TEST(TimelineRowRef, ALiveUpdateDimsTheRowOnce) {
  struct Case {
    const char* name;
    std::chrono::milliseconds age;
    bool reduceMotion;
    int pulses;
  };
  for (const Case& c : {Case{"fresh", std::chrono::milliseconds(200), false, 1},
                        Case{"older than a second", std::chrono::milliseconds(1500), false, 0},
                        Case{"reduced motion", std::chrono::milliseconds(0), true, 0}}) {
    SCOPED_TRACE(c.name);
    Timeline t;
    t.views.theme.setReduceMotionOverride(c.reduceMotion);
    MessageRowRefModel* answer = t.ref("a1");
    ASSERT_NE(answer, nullptr);
    t.settle();  // the first look finds nothing
    int pulsed = 0;
    QObject::connect(answer, &MessageRowRefModel::pulsed, [&] { ++pulsed; });
    t.model->upsert(message("a1", MessageRole::agent, "t1", {MessagePart::text("The timer was too short, by far.")}, 3,
                            MessageState::done, AgentMessagePhase::finalAnswer),
                    false, true);
    t.views.clock->advance(c.age);
    t.settle();
    EXPECT_EQ(pulsed, c.pulses);
    EXPECT_EQ(answer->revision(), c.pulses);
    EXPECT_FALSE(t.model->entry("a1")->liveRefreshTime());
  }
}

// Action glyphs and hit areas: their point size at the default text size,
// larger as caption 2 text grows.
TEST(TimelineRowRef, TheActionsGrowWithTheText) {
  EXPECT_DOUBLE_EQ(AgentReplyActionsModel::scaled(22, 1), 22);
  EXPECT_DOUBLE_EQ(AgentReplyActionsModel::scaled(15, 1), 15);
  EXPECT_GT(AgentReplyActionsModel::scaled(22, 1.5), 22);
  EXPECT_DOUBLE_EQ(AgentReplyActionsModel::scaled(22, 1.5) / 22, AgentReplyActionsModel::scaled(20, 1.5) / 20);
}

}  // namespace timeline_row_ref_test
}  // namespace varn::ui::conversation
