// The pending queue: the status and send-now rules, what each row offers in
// each state, the orders a drag and a one-place move hand the owner, and the
// view model's flows over an owner whose answers arrive when the test says
// (saves, resends, withdrawals, attachment actions), including answers that
// arrive after the view is gone.
#include <gtest/gtest.h>

#include <QAbstractItemModel>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history-images/testing/test_images.h"
#include "ui/conversation/composer/attachment_strip_model.h"
#include "ui/conversation/composer/pending_queue_model.h"
#include "ui/conversation/composer/pending_queue_rules.h"
#include "ui/conversation/tests/conversation_test_support.h"
#include "ui/conversation/tests/scripted_channel.h"
#include "ui/conversation/tests/view_test_support.h"

namespace varn::ui::conversation {
namespace pending_queue_test {

using domain::InputAttachment;
using domain::InputAttachmentState;
using domain::QueuedInput;
using domain::QueueItemState;
using domain::QueueReason;
using support::Task;
using Gate = testing::AnswerGate<bool>;

// Builds a file whose keys derive from its id, so expectations can be read off: id "a" gives the
// outbox key "outbox-a" and, once uploaded, the remote reference "remote-a". Passing nullopt as
// the name makes a file without one.
InputAttachment attachment(std::string id, InputAttachmentState state, std::optional<std::string> name = "a.png") {
  InputAttachment a;
  a.id = std::move(id);
  a.mimeType = "image/png";
  // Reads a.id, not the parameter: id was moved from two lines up and its content can't be relied
  // on any more.
  a.outboxKey = "outbox-" + a.id;
  a.byteSize = 10;
  a.fileName = std::move(name);
  a.state = state;
  // Before the upload is done a file has no remote reference, so its outbox key is what it can be
  // found by. The status cases rely on this too: uploaded without a usable reference still counts
  // as waiting.
  if (state == InputAttachmentState::uploaded) a.remoteRef = "remote-" + a.id;
  return a;
}

// The defaults are the plainest row: waiting behind a busy agent, with text and no files. Every
// input shares one conversation key, so the picture test can expect its host, "host-1", in the
// fetch request.
QueuedInput input(std::string id, std::string text = "hello", QueueItemState state = QueueItemState::waiting,
                  QueueReason reason = QueueReason::agentBusy, std::vector<InputAttachment> attachments = {}) {
  QueuedInput item;
  item.id = std::move(id);
  item.key = domain::ConversationKey{"host-1", "agent-1"};
  item.text = std::move(text);
  item.state = state;
  item.reason = reason;
  item.attachments = std::move(attachments);
  return item;
}

// An owner whose every callback waits on one gate and records what it was asked.
struct Owner {
  // Holds back the answers of every callback but onSendNow. A test needs one release for each call
  // that is still waiting, whichever callback made it.
  Gate gate;
  // Filled before the callback waits on the gate, so a call shows up here as soon as it was made,
  // answered or not. Tests compare the whole list, which also catches calls that should not have
  // happened.
  std::vector<std::string> calls;

  // The lambdas capture this owner by pointer, so it has to outlive the states and models given
  // these actions. Callers clear single members of the returned copy to play an owner that lacks a
  // callback.
  PendingQueueActions actions() {
    PendingQueueActions a;
    // The ids are taken by value because this is a coroutine: its frame keeps copies of value
    // parameters across the wait, while a reference could dangle by the time the gate answers.
    a.onRetryAttachment = [this](std::string item, std::string file) -> Task<bool> {
      calls.push_back("retryAttachment " + item + " " + file);
      co_return co_await gate.answer();
    };
    a.onRemoveAttachment = [this](std::string item, std::string file) -> Task<bool> {
      calls.push_back("remove " + item + " " + file);
      co_return co_await gate.answer();
    };
    a.onEdit = [this](std::string item, std::string text) -> Task<bool> {
      calls.push_back("edit " + item + " [" + text + "]");
      co_return co_await gate.answer();
    };
    a.onRetry = [this](std::string item) -> Task<bool> {
      calls.push_back("retry " + item);
      co_return co_await gate.answer();
    };
    a.onCancel = [this](std::string item) -> Task<bool> {
      calls.push_back("cancel " + item);
      co_return co_await gate.answer();
    };
    // Recorded under a name of its own so that a list expecting "sendNow b" fails if the model
    // takes this callback instead of onSendNowItemID. It returns at once and uses up none of the
    // gate's answers.
    a.onSendNow = [this](std::string item) -> Task<void> {
      calls.push_back("sendNow(record) " + item);
      co_return;
    };
    // Joins the whole order into one entry, so moving b behind c in a, b, c is recorded as "move a
    // c b".
    a.onMove = [this](std::vector<std::string> order) -> Task<bool> {
      std::string joined = "move";
      for (const auto& id : order) joined += " " + id;
      calls.push_back(joined);
      co_return co_await gate.answer();
    };
    a.onSendNowItemID = [this](std::string item) -> Task<bool> {
      calls.push_back("sendNow " + item);
      co_return co_await gate.answer();
    };
    return a;
  }
};

// --- rules ----------------------------------------------------------------------------

TEST(PendingQueueRules, StatusTextByStateAttachmentsAndReason) {
  using S = InputAttachmentState;
  const auto up = attachment("u", S::uploaded);
  auto uploadedInvalid = attachment("x", S::uploaded);
  // A reference of blanks only does not count as uploaded: the input is then still waiting for its
  // attachments, even though the file's state says uploaded.
  uploadedInvalid.remoteRef = "  ";
  // The rows also fix which rule wins. A state other than waiting decides alone, so a failed input
  // with a failed file says failed. For a waiting input a failed file comes before one still
  // uploading, unfinished files come before the reason, and the reason speaks last. A busy agent
  // with finished files gives no text at all.
  struct Case {
    QueueItemState state;
    QueueReason reason;
    std::vector<InputAttachment> files;
    std::string_view key;
  } cases[] = {
      {QueueItemState::dispatching, QueueReason::agentBusy, {}, "queue.state.dispatching"},
      {QueueItemState::done, QueueReason::hostOffline, {}, "queue.state.done"},
      {QueueItemState::failed, QueueReason::agentBusy, {attachment("f", S::failed)}, "queue.state.failed"},
      {QueueItemState::canceled, QueueReason::agentBusy, {}, "queue.state.canceled"},
      {QueueItemState::waiting, QueueReason::agentBusy, {up}, ""},
      {QueueItemState::waiting, QueueReason::agentBusy, {attachment("f", S::failed), attachment("g", S::uploading)},
       "queue.state.attachments_failed"},
      {QueueItemState::waiting, QueueReason::hostOffline, {attachment("s", S::staged)},
       "queue.state.host_offline_attachments"},
      {QueueItemState::waiting, QueueReason::agentBusy, {up, attachment("s", S::staged)},
       "queue.state.waiting_attachments"},
      {QueueItemState::waiting, QueueReason::threadCreation, {uploadedInvalid}, "queue.state.waiting_attachments"},
      {QueueItemState::waiting, QueueReason::hostOffline, {up}, "queue.reason.host_offline"},
      {QueueItemState::waiting, QueueReason::attachmentsPending, {}, "queue.reason.attachments_pending"},
      {QueueItemState::waiting, QueueReason::threadCreation, {}, "queue.reason.thread_creation"},
      {QueueItemState::waiting, QueueReason::skillUnavailable, {}, "queue.reason.skill_unavailable"},
  };
  // Compares message keys rather than translated texts, so no language has to be set up here.
  for (const Case& c : cases) {
    EXPECT_EQ(PendingQueue::statusText(input("i", "t", c.state, c.reason, c.files)), c.key) << c.key;
  }
}

TEST(PendingQueueRules, SendNowEligibility) {
  using S = InputAttachmentState;
  // An input may go at once if the owner lists its id, its skill is available, it has something to
  // send and no file is uploading or failed. A staged file does not block it and even makes up for
  // blank text.
  struct Case {
    std::string name;
    QueuedInput item;
    bool eligible;
  } cases[] = {
      {"plain", input("i"), true},
      {"not in the set", input("other"), false},
      {"skill unavailable", input("i", "t", QueueItemState::waiting, QueueReason::skillUnavailable), false},
      {"blank text, no files", input("i", " \n "), false},
      {"blank text, one staged file", input("i", " ", QueueItemState::waiting, QueueReason::agentBusy,
                                            {attachment("s", S::staged)}), true},
      {"uploading file", input("i", "t", QueueItemState::waiting, QueueReason::agentBusy,
                               {attachment("u", S::uploading)}), false},
      {"failed file", input("i", "t", QueueItemState::waiting, QueueReason::agentBusy, {attachment("f", S::failed)}),
       false},
      {"state is not looked at", input("i", "t", QueueItemState::done), true},
  };
  // The owner's set holds just "i", which is why the input named "other" is refused. The done
  // input passes, so whoever asks this rule has to check the state separately, as the row rules
  // further down do.
  for (const Case& c : cases) EXPECT_EQ(PendingQueue::sendNowEligible(c.item, {"i"}), c.eligible) << c.name;
}

TEST(PendingQueueRules, DragAndOnePlaceOrders) {
  const std::vector<QueuedInput> items = {input("a"), input("b"), input("c"), input("d")};
  using Order = std::vector<std::string>;
  // The destination is a gap in the list as it stood before the drag, counted from 0 in front of
  // the first row to 4 behind the last. For {1, 3} to 1, b and d are lifted out, gap 1 lies behind
  // a, and they land there in their old order: a, b, d, c. A destination past the end, such as 99,
  // means the end.
  struct Drag {
    std::set<std::size_t> sources;
    std::size_t destination;
    Order order;
  } drags[] = {
      {{0}, 2, {"b", "a", "c", "d"}},  // in front of the third
      {{0}, 4, {"b", "c", "d", "a"}},  // to the end
      {{3}, 0, {"d", "a", "b", "c"}},
      {{1, 3}, 1, {"a", "b", "d", "c"}},
      {{2}, 2, {"a", "b", "c", "d"}},
      {{1}, 99, {"a", "c", "d", "b"}},
      {{7}, 0, {"a", "b", "c", "d"}},  // a source outside the list moves nothing
  };
  for (const Drag& d : drags) EXPECT_EQ(PendingQueue::movedOrder(items, d.sources, d.destination), d.order);

  const std::vector<QueuedInput> three = {input("a"), input("b"), input("c")};
  // A step of one swaps the input with its neighbour. With no neighbour on that side, or an id
  // that is not in the list, there is no order at all rather than an unchanged one, so a caller
  // can tell that nothing is to be sent.
  EXPECT_EQ(PendingQueue::orderMovedBy(three, "b", +1), (Order{"a", "c", "b"}));
  EXPECT_EQ(PendingQueue::orderMovedBy(three, "b", -1), (Order{"b", "a", "c"}));
  EXPECT_EQ(PendingQueue::orderMovedBy(three, "a", -1), std::nullopt);
  EXPECT_EQ(PendingQueue::orderMovedBy(three, "c", +1), std::nullopt);
  EXPECT_EQ(PendingQueue::orderMovedBy(three, "zz", +1), std::nullopt);
  EXPECT_EQ(PendingQueue::orderMovedBy({}, "a", +1), std::nullopt);
}

TEST(PendingQueueRules, WhatEachRowOffers) {
  // Needed just for callbacks that are set; none of them runs here, since the state looks at which
  // are present.
  Owner owner;
  PendingQueueActions noRetry = owner.actions();
  // A missing callback takes its button away. Attachment retry has a callback of its own and
  // stays, which the "without" cases check below.
  noRetry.onRetry = nullptr;
  noRetry.onSendNowItemID = nullptr;
  struct Case {
    std::string name;
    QueueItemState state;
    std::optional<PendingQueueActions> actions;
    bool resend, sendNow, withdrawAndEdit;
  } cases[] = {
      {"waiting", QueueItemState::waiting, owner.actions(), false, true, true},
      {"waiting without send-now or retry", QueueItemState::waiting, noRetry, false, false, true},
      {"waiting read-only", QueueItemState::waiting, std::nullopt, false, false, false},
      {"dispatching", QueueItemState::dispatching, owner.actions(), true, false, false},
      {"failed", QueueItemState::failed, owner.actions(), true, false, false},
      {"failed without retry", QueueItemState::failed, noRetry, false, false, false},
      {"done", QueueItemState::done, owner.actions(), false, false, false},
      {"canceled", QueueItemState::canceled, owner.actions(), false, false, false},
  };
  for (const Case& c : cases) {
    const std::vector<InputAttachment> files = {attachment("f", InputAttachmentState::failed),
                                                attachment("g", InputAttachmentState::uploaded)};
    // After the items and actions come the input being edited, the ids that may be sent at once
    // and the edge whose preview is asked for. The id "i" is listed as eligible, so a missing
    // send-now button comes from the state, the files or the actions.
    PendingQueueState state({input("i", "t", c.state, QueueReason::agentBusy, files)}, c.actions, std::nullopt, {"i"},
                            std::nullopt);
    const PendingQueueRow row = state.rows().at(0);
    EXPECT_EQ(row.showsResend, c.resend) << c.name;
    // Nothing is in flight in a fresh state, so a resend button that is shown is also enabled. The
    // two part only while a resend runs, as the flow test below shows.
    EXPECT_EQ(row.resendEnabled, c.resend) << c.name;
    // The failed file keeps it from being sent at once.
    EXPECT_FALSE(row.showsSendNow) << c.name;
    EXPECT_EQ(row.showsWithdraw, c.withdrawAndEdit) << c.name;
    EXPECT_EQ(row.showsEdit, c.withdrawAndEdit) << c.name;
    ASSERT_EQ(row.attachments.size(), 2u) << c.name;
    // File buttons need a waiting input and an owner with actions. The noRetry actions still
    // count, because they lack only the callbacks for the message itself.
    const bool buttons = c.state == QueueItemState::waiting && c.actions.has_value();
    EXPECT_EQ(row.attachments[0].showsRetry, buttons) << c.name;
    EXPECT_FALSE(row.attachments[1].showsRetry) << c.name;
    // The button removes the file instead of cancelling the input, because text and a second file
    // would remain.
    const auto second = buttons ? PendingAttachmentButton::remove : PendingAttachmentButton::none;
    EXPECT_EQ(row.attachments[1].secondButton, second) << c.name;

    // The same input without files, so that the failed file no longer hides what state and
    // callbacks decide about send-now. Done and canceled rows stay without the button although
    // their id is eligible.
    PendingQueueState plain({input("i", "t", c.state)}, c.actions, std::nullopt, {"i"}, std::nullopt);
    EXPECT_EQ(plain.rows().at(0).showsSendNow, c.sendNow) << c.name;
  }
}

TEST(PendingQueueRules, AttachmentLines) {
  Owner owner;
  using S = InputAttachmentState;
  conversation_testing::Views views;  // English texts
  // Input one has blank text and a single file, so taking that file away would leave nothing to
  // send. Input two is blank as well but has two files, so one of them can go.
  PendingQueueState state(
      {input("one", " \n", QueueItemState::waiting, QueueReason::agentBusy, {attachment("a", S::staged, std::nullopt)}),
       input("two", "", QueueItemState::waiting, QueueReason::agentBusy,
             {attachment("b", S::uploading), attachment("c", S::uploaded)})},
      owner.actions(), std::nullopt, {}, std::nullopt);
  const auto rows = state.rows();
  const PendingAttachmentLine& only = rows[0].attachments.at(0);
  // The file has no name, so the line falls back to a translated word; this is what the English
  // texts are loaded for.
  EXPECT_EQ(only.name, "Attachment");
  // A staged file has no remote reference yet, so its outbox key stands in for it.
  EXPECT_EQ(only.ref, "outbox-a");
  EXPECT_EQ(only.stateText, "attachment.state.pending");
  EXPECT_EQ(only.secondButton, PendingAttachmentButton::cancelInput);
  for (const auto& line : rows[1].attachments) EXPECT_EQ(line.secondButton, PendingAttachmentButton::remove) << line.id;
  EXPECT_EQ(rows[1].attachments[1].stateText, "attachment.state.uploaded");
  EXPECT_EQ(rows[1].attachments[0].name, "a.png");

  // Read-only: nothing to press; the cancel button has no callback of its own to miss.
  PendingQueueActions noRemove = owner.actions();
  noRemove.onRemoveAttachment = nullptr;
  PendingQueueState without(state.items(), noRemove, std::nullopt, {}, std::nullopt);
  // Cancelling the input goes through onCancel, so it survives the loss of onRemoveAttachment; the
  // remove button of input two, on the next line, does not.
  EXPECT_EQ(without.rows()[0].attachments[0].secondButton, PendingAttachmentButton::cancelInput);
  EXPECT_EQ(without.rows()[1].attachments[0].secondButton, PendingAttachmentButton::none);
  PendingQueueState readOnly(state.items(), std::nullopt, std::nullopt, {}, std::nullopt);
  EXPECT_EQ(readOnly.rows()[0].attachments[0].secondButton, PendingAttachmentButton::none);
}

TEST(PendingQueueRules, EditingRowDuplicatesAndMoveActions) {
  Owner owner;
  // The id "a" appears twice on purpose: actions go by id, so both rows have to agree on what they
  // offer.
  PendingQueueState state({input("a"), input("b", "bee", QueueItemState::waiting, QueueReason::agentBusy,
                                              {attachment("f", InputAttachmentState::uploaded)}),
                           input("a"), input("c")},
                          owner.actions(), std::string("b"), {"a", "b", "c"}, std::nullopt);
  // Naming an input at construction opens its editor with that input's text, without a call to
  // startEditing.
  EXPECT_EQ(state.editText(), "bee");
  const auto rows = state.rows();
  EXPECT_TRUE(rows[1].editing);
  // While a row is edited its other actions and its file lines are hidden, although b is eligible,
  // stands between two rows and has an uploaded file.
  EXPECT_FALSE(rows[1].showsWithdraw || rows[1].showsSendNow || rows[1].canMoveUp || rows[1].canMoveDown);
  EXPECT_TRUE(rows[1].attachments.empty());
  // Both "a" rows take their place from the first: no move up, a move down.
  for (std::size_t i : {0u, 2u}) {
    EXPECT_FALSE(rows[i].canMoveUp) << i;
    EXPECT_TRUE(rows[i].canMoveDown) << i;
    EXPECT_TRUE(rows[i].showsWithdraw && rows[i].showsSendNow) << i;
  }
  EXPECT_TRUE(rows[3].canMoveUp);
  EXPECT_FALSE(rows[3].canMoveDown);

  // An emptied editor may still save the attachment alone.
  state.setEditText("");
  // Blank text alone could not be saved; b's uploaded file is what keeps the input from becoming
  // empty.
  EXPECT_TRUE(state.canSave());

  // An initial editor that names no input: the id stays, no row edits, no text.
  PendingQueueState stray({input("a")}, owner.actions(), std::string("gone"), {}, std::nullopt);
  EXPECT_EQ(stray.editingID(), std::optional<std::string>("gone"));
  EXPECT_EQ(stray.editText(), "");
  EXPECT_FALSE(stray.rows()[0].editing);
  EXPECT_FALSE(stray.canSave());
}

TEST(PendingQueueRules, PreviewRow) {
  Owner owner;
  // The preview takes the first waiting input, so the dispatching d is passed over and w is shown.
  const std::vector<QueuedInput> items = {input("d", "sent", QueueItemState::dispatching), input("w", "next"),
                                          input("x", "later")};
  struct Case {
    std::string name;
    std::vector<QueuedInput> items;
    std::optional<RevealedActions> edge;
    std::optional<PendingQueueActions> actions;
    // Eligibility only enables the button and never changes which input is previewed: with x
    // eligible the row is still w, with its send-now off.
    std::set<std::string> eligible;
    std::optional<PendingQueuePreviewRow> row;
  } cases[] = {
      {"trailing, read-only", items, RevealedActions::trailing, std::nullopt, {},
       PendingQueuePreviewRow{"w", "next", RevealedActions::trailing, false}},
      {"leading, eligible", items, RevealedActions::leading, owner.actions(), {"w"},
       PendingQueuePreviewRow{"w", "next", RevealedActions::leading, true}},
      {"leading, not eligible", items, RevealedActions::leading, owner.actions(), {"x"},
       PendingQueuePreviewRow{"w", "next", RevealedActions::leading, false}},
      {"none asked", items, std::nullopt, owner.actions(), {}, std::nullopt},
      {"nothing waits", {items[0]}, RevealedActions::trailing, owner.actions(), {}, std::nullopt},
      {"empty", {}, RevealedActions::trailing, owner.actions(), {}, std::nullopt},
  };
  for (const Case& c : cases) {
    PendingQueueState state(c.items, c.actions, std::nullopt, c.eligible, c.edge);
    EXPECT_EQ(state.previewRow(), c.row) << c.name;
  }
  PendingQueueState empty({}, std::nullopt, std::nullopt, {}, RevealedActions::leading);
  // An empty queue still has a label, with a count of zero as its argument, instead of no label.
  EXPECT_EQ(empty.accessibilityLabel(), (LocalizedText{"composer.a11y.queue", {std::int64_t{0}}}));
}

TEST(PendingQueueRules, ASwipeFollowsRestsOrRunsItsEdgesFirstAction) {
  using PendingQueueSwipe::Release;
  // A positive offset uncovers the leading actions, a negative one the trailing. "followed" is
  // where the row is drawn under the finger, "release" what happens on letting go.
  struct Case {
    const char* name;
    double offset;
    int leading, trailing;
    double followed;
    Release release;
  };
  // A row 400 wide: one leading action of 64, two trailing of 128; a full
  // swipe from 240.
  const Case cases[] = {
      {"a nudge", 20, 1, 2, 20, Release::close},
      {"half the leading action", 32, 1, 2, 32, Release::openLeading},
      {"past the trailing actions' half", -70, 1, 2, -70, Release::openTrailing},
      {"short of it", -60, 1, 2, -60, Release::close},
      {"a full swipe toward the trailing edge", 250, 1, 2, 250, Release::runLeading},
      {"a full swipe toward the leading edge", -300, 1, 2, -300, Release::runTrailing},
      {"beyond the row", -900, 1, 2, -400, Release::runTrailing},
      {"no leading action", 300, 0, 2, 0, Release::close},
      {"no trailing action", -300, 1, 0, 0, Release::close},
      {"no number", NAN, 1, 2, 0, Release::close},
  };
  // Letting go opens an edge from half the width of its actions: 32 of 64 on the leading side is
  // enough, while on the trailing side -70 passes the half of 128 and -60 does not. An edge
  // without actions holds the row at 0. NaN compares false with every number, so it needs handling
  // of its own to come out as 0.
  for (const Case& c : cases) {
    EXPECT_EQ(PendingQueueSwipe::followed(c.offset, 400, c.leading, c.trailing), c.followed) << c.name;
    EXPECT_EQ(PendingQueueSwipe::released(c.offset, 400, c.leading, c.trailing), c.release) << c.name;
  }
  // An opened row rests exactly beside its actions, 64 each: one gives 64, two give -128. After an
  // action has run the row goes back to 0.
  EXPECT_EQ(PendingQueueSwipe::restingOffset(Release::openLeading, 1, 2), 64);
  EXPECT_EQ(PendingQueueSwipe::restingOffset(Release::openTrailing, 1, 2), -128);
  EXPECT_EQ(PendingQueueSwipe::restingOffset(Release::runTrailing, 1, 2), 0);
  // A row narrower than its actions never runs one by a full swipe: it opens.
  EXPECT_EQ(PendingQueueSwipe::released(-150, 150, 1, 2), Release::openTrailing);

  // Where a dragged row lands: in front of the first entry whose middle is below the pointer.
  const std::vector<double> middles{22, 66, 110};
  // The result uses the same gaps as movedOrder. A pointer at 70 has passed 22 and 66 but not 110,
  // so the gap is 2; at 500 it has passed them all and gets 3, the end of the list.
  EXPECT_EQ(PendingQueue::dropDestination(middles, 0), 0u);
  EXPECT_EQ(PendingQueue::dropDestination(middles, 70), 2u);
  EXPECT_EQ(PendingQueue::dropDestination(middles, 500), 3u);
}

// --- the view model over an owner -----------------------------------------------------

struct PendingQueueFlows : ::testing::Test {
  conversation_testing::Views views;  // the application and English texts
  // Work the model starts runs when a test calls settle, so the tests settle after an action
  // before reading the owner's calls, and again after releasing an answer.
  testing::ViewExecutors run;
  Owner owner;

  // Hands over the full set of the owner's callbacks. Tests that need a missing callback or none
  // at all build the model themselves.
  std::unique_ptr<PendingQueueModel> model(std::vector<QueuedInput> items,
                                           std::optional<std::string> editing = std::nullopt,
                                           std::set<std::string> eligible = {},
                                           std::optional<RevealedActions> revealed = std::nullopt) {
    return std::make_unique<PendingQueueModel>(std::move(items), owner.actions(), std::move(editing),
                                               std::move(eligible), revealed, run.tasks());
  }
  // A copy of the row as it is now. It does not follow later changes, so tests fetch it again
  // after each step.
  static QVariantMap row(const PendingQueueModel& m, int index) { return m.rows().at(index).toMap(); }
};

TEST_F(PendingQueueFlows, SaveWaitsForTheOwnerAndKeepsTheEditorOnFailure) {
  auto queue = model({input("a", "first"), input("b")});
  queue->startEditing("a");
  EXPECT_EQ(queue->editingId(), "a");
  queue->setEditText("  changed ");
  queue->save();
  run.settle();
  // The text goes to the owner as typed, with its outer blanks; the model does not trim it.
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"edit a [  changed ]"}));
  // Unanswered: the save stays pending and a second tap sends nothing.
  EXPECT_FALSE(queue->canSave());
  queue->save();
  run.settle();
  EXPECT_EQ(owner.calls.size(), 1u);

  owner.gate.release(false);
  run.settle();
  EXPECT_EQ(queue->actionError(), "Couldn't save the change.");
  // A failed save must not cost the user their draft: the editor stays open on the same input with
  // the same text, and saving is possible again.
  EXPECT_EQ(queue->editingId(), "a");
  EXPECT_EQ(queue->editText(), "  changed ");
  EXPECT_TRUE(queue->canSave());

  // Saves the kept draft a second time. Only a success closes the editor, and it also takes the
  // old error away.
  queue->save();
  run.settle();
  owner.gate.release(true);
  run.settle();
  EXPECT_EQ(queue->editingId(), "");
  EXPECT_EQ(queue->actionError(), "");
  EXPECT_EQ(owner.calls.size(), 2u);
}

TEST_F(PendingQueueFlows, SaveWithoutCallbacksAndCancellingTheEditor) {
  // Without any actions a save cannot reach an owner. It is reported like a refused one and leaves
  // the editor open, so the text is not silently lost.
  PendingQueueModel readOnly({input("a", "text")}, std::nullopt, std::string("a"), {}, std::nullopt, run.tasks());
  EXPECT_EQ(readOnly.editText(), "text");
  readOnly.save();
  run.settle();
  EXPECT_EQ(readOnly.actionError(), "Couldn't save the change.");
  EXPECT_EQ(readOnly.editingId(), "a");
  readOnly.setEditText("kept");
  // Closes the editor and clears the error but leaves the text in place. The empty id, not an
  // empty text, tells that no editor is open.
  readOnly.cancelEditing();
  EXPECT_EQ(readOnly.actionError(), "");
  EXPECT_EQ(readOnly.editingId(), "");
  EXPECT_EQ(readOnly.editText(), "kept");
  // Only a waiting input opens the editor.
  auto queue = model({input("d", "x", QueueItemState::dispatching)});
  queue->startEditing("d");
  EXPECT_EQ(queue->editingId(), "");
}

TEST_F(PendingQueueFlows, ResendIsConfirmedAndRunsOneAtATime) {
  auto queue = model({input("d", "x", QueueItemState::dispatching), input("f", "y", QueueItemState::failed)});
  // Asking for a resend only opens the confirmation. The owner hears of it after confirmResend, so
  // dismissing it leaves the call list empty.
  queue->requestResend("d");
  EXPECT_TRUE(queue->resendConfirmationShown());
  queue->dismissResend();
  EXPECT_FALSE(queue->resendConfirmationShown());
  run.settle();
  EXPECT_TRUE(owner.calls.empty());

  queue->requestResend("f");
  queue->confirmResend();
  run.settle();
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"retry f"}));
  EXPECT_FALSE(queue->resendConfirmationShown());
  EXPECT_TRUE(queue->retrying());
  // One resend blocks the button on every row, not just on f, and a new request in the meantime
  // does not even open the confirmation.
  for (int i : {0, 1}) EXPECT_FALSE(row(*queue, i)["resendEnabled"].toBool()) << i;
  queue->requestResend("d");
  EXPECT_FALSE(queue->resendConfirmationShown());

  owner.gate.release(false);
  run.settle();
  EXPECT_FALSE(queue->retrying());
  EXPECT_EQ(queue->actionError(), "Couldn't resend the message.");
  // A failed answer ends the block as well; otherwise one refusal would leave the buttons dead.
  EXPECT_TRUE(row(*queue, 0)["resendEnabled"].toBool());

  // A row that offers no resend asks for no confirmation.
  auto waiting = model({input("w")});
  waiting->requestResend("w");
  EXPECT_FALSE(waiting->resendConfirmationShown());
}

TEST_F(PendingQueueFlows, TheErrorLineShowsTheNewestFailureUntilASuccess) {
  using S = InputAttachmentState;
  auto queue = model({input("a", "t", QueueItemState::waiting, QueueReason::agentBusy, {attachment("f", S::failed)}),
                      input("b"), input("c")});
  queue->withdraw("b");
  run.settle();
  owner.gate.release(false);
  run.settle();
  EXPECT_EQ(queue->actionError(), "Couldn't withdraw the message.");

  // A reorder leaves it.
  queue->moveBy(+1, "b");
  run.settle();
  owner.gate.release(true);
  run.settle();
  EXPECT_EQ(queue->actionError(), "Couldn't withdraw the message.");

  // A succeeded attachment retry clears it.
  queue->retryAttachment("a", "f");
  run.settle();
  owner.gate.release(true);
  run.settle();
  EXPECT_EQ(queue->actionError(), "");
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"cancel b", "move a c b", "retryAttachment a f"}));

  // Two withdrawals in flight: the one that answers last decides.
  queue->withdraw("b");
  // Withdrawals of different inputs may run side by side; only a repeat on the same input is held
  // back. The failure sets the error and the later success clears it.
  queue->withdraw("c");
  run.settle();
  owner.gate.release(false);
  owner.gate.release(true);
  run.settle();
  EXPECT_EQ(queue->actionError(), "");
}

TEST_F(PendingQueueFlows, AttachmentButtonsCallTheirCallbacksOnce) {
  using S = InputAttachmentState;
  // Input one has blank text and one file, so its file offers "cancel input". Input two has text
  // and two files, so its files offer "remove".
  auto queue = model({input("one", "", QueueItemState::waiting, QueueReason::agentBusy, {attachment("a", S::staged)}),
                      input("two", "t", QueueItemState::waiting, QueueReason::agentBusy,
                            {attachment("b", S::staged), attachment("c", S::failed)})});
  queue->cancelInput("one");
  queue->withdraw("one");  // the same callback on the same input waits for the first
  queue->removeAttachment("two", "b");
  queue->removeAttachment("two", "b");
  queue->removeAttachment("one", "a");  // offered as "cancel input", not as remove
  queue->retryAttachment("two", "b");   // not failed: no retry
  queue->cancelInput("two");            // two files: no cancel
  run.settle();
  // Seven taps make two calls. The model checks again what a row offers and what is already
  // running, and does not rely on the view to hide or disable the buttons.
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"cancel one", "remove two b"}));
  EXPECT_FALSE(row(*queue, 0)["attachments"].toList()[0].toMap()["secondButtonEnabled"].toBool());
  // Which second button each file shows, as the row draws it.
  const QVariantMap cancels = row(*queue, 0)["attachments"].toList()[0].toMap();
  EXPECT_TRUE(cancels["showsSecondButton"].toBool());
  EXPECT_TRUE(cancels["secondButtonCancels"].toBool());
  const QVariantMap removes = row(*queue, 1)["attachments"].toList()[0].toMap();
  EXPECT_TRUE(removes["showsSecondButton"].toBool());
  EXPECT_FALSE(removes["secondButtonCancels"].toBool());
  // Two calls are waiting, the cancel and the removal, so two answers are needed before nothing is
  // in flight.
  owner.gate.release(false);
  owner.gate.release(false);
  run.settle();
  EXPECT_EQ(queue->actionError(), "Couldn't remove the attachment.");
  // The refused cancel frees the input again, so it can be withdrawn after all.
  EXPECT_TRUE(row(*queue, 0)["withdrawEnabled"].toBool());
}

TEST_F(PendingQueueFlows, ReorderSendsTheFullOrderAndSendNowChecksEligibility) {
  // Only b may go at once, and the leading edge asks for a preview row. That row shows a, the
  // first waiting input, so its send-now is off.
  auto queue = model({input("a"), input("b"), input("c")}, std::nullopt, {"b"}, RevealedActions::leading);
  // Gap 3 is the end of the list, so a goes behind c and the owner gets b, c, a.
  queue->dragMove({0}, 3);
  // Counted from a, b, c again, not from the order just sent: the model does not reorder itself
  // but waits for the owner's new list. Hence "move a c b".
  queue->moveBy(+1, "b");
  queue->moveBy(+1, "c");  // past the end
  queue->moveBy(-1, "zz");
  queue->dragMove({}, 1);
  // The preview row's send-now acts on the first waiting input, which the
  // owner does not allow to go at once.
  queue->sendNow("a");
  queue->sendNow("b");
  // The second tap is dropped while the first is unanswered, which is also why b's button is
  // disabled below.
  queue->sendNow("b");
  run.settle();
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"move b c a", "move a c b", "sendNow b"}));
  EXPECT_FALSE(queue->previewRow()["sendNowEnabled"].toBool());
  EXPECT_TRUE(queue->previewRow()["leading"].toBool());
  EXPECT_FALSE(row(*queue, 1)["sendNowEnabled"].toBool());
  // One answer for each of the three calls: two moves and one send-now.
  for (int i = 0; i < 3; ++i) owner.gate.release(false);
  run.settle();
  EXPECT_EQ(queue->actionError(), "");  // answers of moves and send-now are ignored
  EXPECT_TRUE(row(*queue, 1)["sendNowEnabled"].toBool());

  // Without onMove a drag changes nothing.
  PendingQueueActions noMove = owner.actions();
  noMove.onMove = nullptr;
  PendingQueueModel fixed({input("a"), input("b")}, noMove, std::nullopt, {}, std::nullopt, run.tasks());
  fixed.dragMove({0}, 2);
  fixed.moveBy(+1, "a");
  run.settle();
  EXPECT_EQ(owner.calls.size(), 3u);
}

TEST_F(PendingQueueFlows, AnAnswerAfterTheViewIsGoneChangesNothing) {
  auto queue = model({input("a")});
  // Withdrawing and saving the same input do not block each other, so two calls end up waiting on
  // the gate.
  queue->withdraw("a");
  queue->startEditing("a");
  queue->save();
  run.settle();
  EXPECT_EQ(owner.calls.size(), 2u);
  // Destroys the model while both calls are unanswered. When the answers come, what continues must
  // notice this and leave the model's memory alone.
  queue.reset();
  owner.gate.release(true);
  owner.gate.release(false);
  run.settle();
  // Both calls were resumed and finished, rather than being left on the gate for good.
  EXPECT_TRUE(owner.gate.waiting.empty());
}

TEST_F(PendingQueueFlows, TheOwnersNewItemsKeepTheViewState) {
  auto queue = model({input("a", "one"), input("b")});
  queue->startEditing("a");
  queue->setEditText("draft");
  queue->withdraw("b");
  run.settle();
  owner.gate.release(false);
  run.settle();
  // The new list no longer has a, the input being edited. The editor, its draft and the error line
  // belong to the view and must survive whatever list the owner sends.
  queue->update({input("b")}, owner.actions(), {}, std::nullopt);
  EXPECT_EQ(queue->editingId(), "a");
  EXPECT_EQ(queue->editText(), "draft");
  EXPECT_EQ(queue->actionError(), "Couldn't withdraw the message.");
  // Row 0 is b now. The editor goes by id, so it does not jump to the row that took a's place.
  EXPECT_FALSE(row(*queue, 0)["editing"].toBool());
  EXPECT_EQ(queue->accessibilityLabel(), "1 queued message");
}

}  // namespace pending_queue_test
}  // namespace varn::ui::conversation

namespace varn::ui::conversation::pending_queue_test {

TEST_F(PendingQueueFlows, AFullSwipeRunsItsEdgesFirstActionAndADropReorders) {
  auto queue = model({input("a", "first"), input("b", "second"), input("c", "third")}, std::nullopt, {"a"});
  EXPECT_TRUE(queue->reorderable());
  // The row follows the finger no further than its own width of 400.
  EXPECT_EQ(queue->swipeFollowed("a", -900, 400), -400);
  // An offset of -70 is past half of a's two trailing actions, 128 wide, so they open and the row
  // rests at -128.
  EXPECT_EQ(queue->swipeReleased("a", -70, 400).value("release").toString(), "openTrailing");
  EXPECT_EQ(queue->swipeReleased("a", -70, 400).value("offset").toDouble(), -128);
  run.settle();
  EXPECT_TRUE(owner.calls.empty()) << "opening runs nothing";
  // The first trailing action is the withdrawal, so the full swipe sends "cancel a".
  EXPECT_EQ(queue->swipeReleased("a", -300, 400).value("release").toString(), "runTrailing");
  // An input that may not go at once has no leading action, so a swipe that would otherwise run it
  // just closes.
  EXPECT_EQ(queue->swipeReleased("b", 300, 400).value("release").toString(), "close") << "b may not be sent at once";
  // The withdrawal of a is still unanswered, but send-now is another action and is not held back
  // by it.
  EXPECT_EQ(queue->swipeReleased("a", 300, 400).value("release").toString(), "runLeading");
  run.settle();
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"cancel a", "sendNow a"}));

  const QVariantList middles{22.0, 66.0, 110.0};
  // A pointer at 50 lies between 22 and 66, which is gap 1. Row 0 put there gives the same order,
  // and an unchanged order is not sent.
  queue->dropRow(0, middles, 50);  // still in front of b: where it stood
  run.settle();
  EXPECT_EQ(owner.calls.size(), 2u);
  // A pointer at 90 is gap 2, so a lands between b and c. The next drop starts from a, b, c again
  // and brings c to the front.
  queue->dropRow(0, middles, 90);
  queue->dropRow(2, middles, 0);
  queue->dropRow(7, middles, 0);  // no such row
  run.settle();
  EXPECT_EQ(owner.calls, (std::vector<std::string>{"cancel a", "sendNow a", "move b a c", "move c a b"}));
  auto single = model({input("a")});
  // With a single input there is nowhere to move it.
  EXPECT_FALSE(single->reorderable());
}

// The attachment lines' pictures: one strip per line from the outbox of the
// input's host, kept while the attachment stays, so that a change of its
// state fetches nothing again.
TEST_F(PendingQueueFlows, AttachmentLinesShowTheirPicturesFromTheOutbox) {
  auto channel = std::make_shared<testing::ScriptedChannel>();
  // Stored under the file's outbox key, the reference the cell asks the channel for.
  channel->images["outbox-p"] = history_images::testing::makePng(history_images::testing::TestImage{});
  auto queue = model({input("a", "", QueueItemState::waiting, QueueReason::attachmentsPending,
                            {attachment("p", InputAttachmentState::uploading)})});
  queue->setAttachmentChannel(channel);
  // Reads the strip afresh from the row each time, so that comparing two results shows whether the
  // model kept the object or made a new one.
  const auto strip = [&] {
    return qobject_cast<AttachmentStripModel*>(
        row(*queue, 0).value("attachments").toList().at(0).toMap().value("strip").value<QObject*>());
  };
  AttachmentStripModel* shown = strip();
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(shown->cellModels().size(), 1u);
  AttachmentCellModel& cell = *shown->cellModels()[0];
  EXPECT_EQ(cell.item().ref, "outbox-p");
  // The picture is asked for once the cell is seen, so without this call there would be no request
  // to look at.
  cell.appeared();
  ASSERT_TRUE(run.settleUntil([&] { return cell.loadState() != AttachmentLoadState::loading; }));
  EXPECT_EQ(cell.content(), "image");
  ASSERT_EQ(channel->requests.size(), 1u);
  EXPECT_EQ(channel->requests[0].hostID, "host-1");
  EXPECT_EQ(channel->requests[0].ecosystem, "outbox");

  queue->update({input("a", "", QueueItemState::waiting, QueueReason::attachmentsPending,
                       {attachment("p", InputAttachmentState::uploaded)})},
                owner.actions(), {}, std::nullopt);
  // The uploaded file now has a remote reference too, but the strip belongs to the attachment, not
  // to its state. A new strip would load the same picture again and lose what is shown.
  EXPECT_EQ(strip(), shown) << "the same strip";
  EXPECT_EQ(shown->cellModels()[0].get(), &cell);
  EXPECT_EQ(channel->requests.size(), 1u) << "nothing fetched again";
  // Takes the attachment away, and its line with it. The strip and cell held above are not used
  // after this.
  queue->update({input("a", "other")}, owner.actions(), {}, std::nullopt);
  EXPECT_TRUE(row(*queue, 0).value("attachments").toList().isEmpty());
}


// A queued message's pile of stacked marks is drawn as four of them and one
// mark for the rest, whose range the entry hands to its label.
TEST_F(PendingQueueFlows, AQueuedMessagesPileOfMarksIsFolded) {
  std::string pile = "A";
  for (int i = 0; i < 10000; ++i) pile += "\u0301";
  auto queue = model({input("a", pile + " pile")});
  auto* entries = qobject_cast<QAbstractItemModel*>(queue->entries());
  ASSERT_NE(entries, nullptr);
  const auto value = [&](const char* name) {
    // Roles are looked up by name, as a view does. An unknown name gives -1, so a renamed role
    // shows up as a failed expectation.
    return entries->data(entries->index(0, 0), entries->roleNames().key(name, -1));
  };
  const QString text = value("text").toString();
  EXPECT_EQ(text, QString::fromUtf8("A\u0301\u0301\u0301\u0301\u27E89996 marks\u27E9 pile"));
  const QList<int> marks = value("textMarks").value<QList<int>>();
  ASSERT_EQ(marks.size(), 2);
  // The range is a start and an end just past the mark. The A and its four accents take places 0
  // to 4 and the mark is 12 characters long, so it runs from 5 to 17.
  EXPECT_EQ(text.mid(marks[0], marks[1] - marks[0]), QString::fromUtf8("\u27E89996 marks\u27E9"));
}

// The entries a view draws are keyed by input: an owner's new queue
// changes, inserts and removes only the rows that changed, came or went, and
// an entry's attachment lines are a list of their own that stays with it.
TEST_F(PendingQueueFlows, TheEntriesFollowTheQueueRowByRow) {
  using S = InputAttachmentState;
  // The same input and file id each time with only the file's state changing, so the entries can
  // recognise b and its line as the ones they already have.
  const auto photo = [](S state) {
    return input("b", "t", QueueItemState::waiting, QueueReason::agentBusy, {attachment("p", state)});
  };
  auto queue = model({input("a"), photo(S::uploading)});
  auto* entries = qobject_cast<QAbstractItemModel*>(queue->entries());
  ASSERT_NE(entries, nullptr);
  ASSERT_EQ(entries->rowCount(), 2);
  const auto role = [&](const char* name) { return entries->roleNames().key(name, -1); };
  const auto value = [&](int row, const char* name) { return entries->data(entries->index(row, 0), role(name)); };
  EXPECT_EQ(value(0, "key").toString(), "a");
  EXPECT_EQ(value(1, "text").toString(), "t");
  // The file lines are a model inside the entry. A view holds on to this object, so a change has
  // to reach it through the same pointer.
  auto* files = qobject_cast<QAbstractItemModel*>(value(1, "files").value<QObject*>());
  ASSERT_NE(files, nullptr);
  ASSERT_EQ(files->rowCount(), 1);

  // Starts listening after the first fill, so only what the updates cause is recorded: "~1" is row
  // 1 changed, "+1" inserted, "-0" removed and "1>0" moved.
  conversation_testing::ListHeard heard(*entries);
  conversation_testing::ListHeard heardFiles(*files);
  // b's attachment uploaded: b's row (its status) and its line change in
  // place; a is untouched.
  queue->update({input("a"), photo(S::uploaded)}, owner.actions(), {}, std::nullopt);
  EXPECT_EQ(heard.events, std::vector<std::string>{"~1"});
  EXPECT_EQ(heardFiles.events, std::vector<std::string>{"~0"});
  EXPECT_EQ(value(1, "files").value<QObject*>(), files) << "the same lines";
  heard.events.clear();

  // c comes after a; a goes; b moves in front of c: one row each, and the
  // rows whose move actions changed. No reset.
  queue->update({input("a"), input("c"), photo(S::uploaded)}, owner.actions(), {}, std::nullopt);
  // Removing a makes c the first row. It can no longer move up, so its row changes as well: "-0",
  // then "~0".
  queue->update({input("c"), photo(S::uploaded)}, owner.actions(), {}, std::nullopt);
  // b and c trade places, and with them which may move up and which down. The move "1>0" is
  // therefore followed by a change of both rows.
  queue->update({photo(S::uploaded), input("c")}, owner.actions(), {}, std::nullopt);
  EXPECT_EQ(heard.events, (std::vector<std::string>{"+1", "-0", "~0", "1>0", "~0", "~1"}));
  ASSERT_EQ(entries->rowCount(), 2);
  EXPECT_EQ(value(0, "key").toString(), "b");
  // The move carried b's list of lines along instead of building it again.
  EXPECT_EQ(value(0, "files").value<QObject*>(), files);

  // An action changes its own row: the editor opens on c alone.
  heard.events.clear();
  queue->startEditing("c");
  // c is row 1 after the last update. Row 0 is not redrawn, since nothing about b depends on the
  // editor being open on c.
  EXPECT_EQ(heard.events, std::vector<std::string>{"~1"});
  EXPECT_TRUE(value(1, "editing").toBool());
}

}  // namespace varn::ui::conversation::pending_queue_test
