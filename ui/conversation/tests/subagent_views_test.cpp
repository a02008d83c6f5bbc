// The subagent views headless: how a name sentence splits and colours, the
// disclosure under a turn of the timeline (its rows, titles, chevrons and
// each row's own open flag, kept by the timeline per section), the count
// chip, the picker with its pushed transcript, and the transcript's load
// loop on a manual clock with a fetch that answers when the test says.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/tolm_snapshot.h"
#include "support/error.h"
#include "support/parked_task.h"
#include "timeline/conversation_presentation_context.h"
#include "timeline/timeline_list_model.h"
#include "ui/conversation/testing/fixture_message.h"
#include "ui/conversation/testing/fixture_timeline.h"
#include "ui/conversation/tests/conversation_test_support.h"
#include "ui/conversation/tests/view_test_support.h"
#include "ui/conversation/timeline/subagent_disclosure_model.h"
#include "ui/conversation/timeline/subagent_picker_model.h"
#include "ui/conversation/timeline/subagent_rules.h"
#include "ui/conversation/timeline/subagent_transcript.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/conversation/timeline_services.h"

namespace varn::ui::conversation {
namespace subagent_views_test {

using domain::ChatMessage;
using domain::MessagePart;
using domain::MessageRole;
using domain::MessageState;
using domain::SubagentRef;
using domain::SubagentTerminal;
using timeline::SubagentNameTone;

SubagentRef ref(std::string id, std::string name, std::optional<SubagentTerminal> terminal = std::nullopt) {
  return SubagentRef{std::move(id), std::move(name), terminal, SubagentRef::NameSource::nickname};
}

// Created a second apart.
ChatMessage message(std::string id, MessageRole role, std::string turn, std::vector<MessagePart> parts,
                    std::int64_t position) {
  ChatMessage m = testing::fixtureMessage(std::move(id), role, std::move(turn), std::move(parts), position);
  m.createdAt = support::Date{736214400.0 + static_cast<double>(position)};
  return m;
}

// --- the rules ---

TEST(SubagentRules, ASentenceSplitsAroundTheNamesLastOccurrence) {
  struct Case {
    const char* full;
    const char* name;
    SubagentRules::NamePieces expected;
  } cases[] = {
      {"Created Ada", "Ada", {"Created ", "Ada", ""}},              // the name ends it: no suffix
      {"Ada finished", "Ada", {"", "Ada", " finished"}},            // the name begins it: empty prefix
      {"Ada asked Ada", "Ada", {"Ada asked ", "Ada", ""}},          // twice: only the last is the name
      {"Created a helper", "Ada", {"Created a helper", "", ""}},    // left out by a translation
      {"Created ", "", {"Created ", "", ""}},                       // an empty name
      {"Ada を作成", "Ada", {"", "Ada", " を作成"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full);
    EXPECT_EQ(SubagentRules::pieces(c.full, c.name), c.expected);
  }
  EXPECT_EQ(SubagentRules::nameInk(SubagentNameTone::body), "contentPrimary");
  EXPECT_EQ(SubagentRules::nameInk(SubagentNameTone::success), "subagentCompletedName");
  EXPECT_EQ(SubagentRules::nameInk(SubagentNameTone::failure), "failure");
  EXPECT_EQ(SubagentRules::nameInk(SubagentNameTone::secondary), "contentSecondary");
  EXPECT_EQ(SubagentRules::statusKey(std::nullopt), "subagent.running");
  EXPECT_EQ(SubagentRules::statusKey(SubagentTerminal::completed), "subagent.completed");
  EXPECT_EQ(SubagentRules::statusKey(SubagentTerminal::failed), "subagent.failed");
  EXPECT_EQ(SubagentRules::statusKey(SubagentTerminal::cancelled), "subagent.cancelled");
}

// --- the disclosure in the timeline ---

// Two turns, each with a process message that started subagents and a final
// answer: the first with a finished, a cancelled and a running subagent, the
// second with one running subagent.
std::vector<ChatMessage> subagentTurns() {
  return {
      message("u1", MessageRole::user, "t1", {MessagePart::text("Split the work")}, 1),
      message("p1", MessageRole::agent, "t1",
              {MessagePart::text("Dispatching helpers."), MessagePart::subagent(ref("s1", "Ada", SubagentTerminal::completed)),
               MessagePart::subagent(ref("s2", "Bo", SubagentTerminal::cancelled)), MessagePart::subagent(ref("s3", "Cy"))},
              2),
      message("f1", MessageRole::agent, "t1", {MessagePart::text("All three reported back.")}, 3),
      message("u2", MessageRole::user, "t2", {MessagePart::text("Once more")}, 4),
      message("p2", MessageRole::agent, "t2", {MessagePart::text("One helper."), MessagePart::subagent(ref("s4", "Di"))}, 5),
      message("f2", MessageRole::agent, "t2", {MessagePart::text("Done.")}, 6),
  };
}

struct SubagentTimeline {
  SubagentTimeline() {
    testing::FixtureTimeline opened = testing::openFixtureTimeline(
        {.clock = views.clock, .messages = subagentTurns(), .presented = domain::ConversationKey{"h1", "a1"}});
    model = opened.model;
    context = opened.context;
    TimelineViewModel::Options vm = std::move(opened.view);
    vm.reduceMotion = true;
    viewModel = std::make_unique<TimelineViewModel>(std::move(vm));
  }
  // Finished turns open folded, their process (and its subagents) hidden.
  void unfold() {
    for (const char* prompt : {"u1", "u2"}) viewModel->toggleTurn(rowOf(prompt));
  }
  int rowOf(const std::string& id) const { return viewModel->indexOfTarget(QString::fromStdString(id)); }
  bool hasDisclosure(int row) const {
    return viewModel->data(viewModel->index(row), TimelineViewModel::HasSubagentDisclosureRole).toBool();
  }
  SubagentDisclosureModel* disclosure(const std::string& id) {
    return qobject_cast<SubagentDisclosureModel*>(viewModel->subagentDisclosure(rowOf(id)));
  }
  // Frames of every row stacked 60 points apart in a 600 by 400 viewport.
  void reportFrames() {
    QVariantList frames;
    for (int i = 0; i < viewModel->rowCount(); ++i) {
      const QString id = viewModel->data(viewModel->index(i), TimelineViewModel::MessageIDRole).toString();
      frames.push_back(QVariantMap{{"id", id}, {"x", 0}, {"y", i * 60.0}, {"width", 600}, {"height", 56}});
    }
    viewModel->reportRowFrames(frames, 600, 400);
  }

  conversation_testing::Views views;
  std::shared_ptr<timeline::TimelineListModel> model;
  std::shared_ptr<timeline::ConversationPresentationContext> context;
  std::unique_ptr<TimelineViewModel> viewModel;
};

QVariantMap rowAt(const SubagentDisclosureModel& model, int index) { return model.rows().at(index).toMap(); }

std::vector<std::string> lineTexts(const QVariantMap& row, const char* field) {
  std::vector<std::string> out;
  for (const QVariant& line : row.value("lines").toList()) out.push_back(line.toMap().value(field).toString().toStdString());
  return out;
}

TEST(SubagentDisclosure, ATurnShowsItsCreatedAndFinishedSubagentsUnderItsProcess) {
  SubagentTimeline t;
  t.reportFrames();
  EXPECT_EQ(t.rowOf("p1"), -1);  // folded away with its turn's process
  for (int row = 0; row < t.viewModel->rowCount(); ++row) EXPECT_FALSE(t.hasDisclosure(row));
  t.unfold();
  t.reportFrames();
  // Only the process row before each final answer carries the disclosure.
  for (int row = 0; row < t.viewModel->rowCount(); ++row) {
    const std::string id = t.viewModel->data(t.viewModel->index(row), TimelineViewModel::MessageIDRole).toString().toStdString();
    EXPECT_EQ(t.hasDisclosure(row), id == "p1" || id == "p2") << id;
    if (id != "p1" && id != "p2") {
      EXPECT_EQ(t.viewModel->subagentDisclosure(row), nullptr) << id;
    }
  }
  SubagentDisclosureModel* first = t.disclosure("p1");
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->rows().size(), 2);
  const QVariantMap created = rowAt(*first, 0);
  const QVariantMap completed = rowAt(*first, 1);
  EXPECT_EQ(created.value("kind").toString(), "created");
  EXPECT_EQ(created.value("title").toString(), "3 agents created");
  EXPECT_EQ(created.value("objectName").toString(), "subagent.disclosure.created");
  EXPECT_EQ(completed.value("title").toString(), "2 agents finished");
  EXPECT_FALSE(created.value("expanded").toBool());
  EXPECT_EQ(created.value("chevron").toString(), "chevron.right");
  // Every subagent in the created row, finished ones too, each name in the
  // colour of how it ended; the completed row the finished ones.
  EXPECT_EQ(lineTexts(created, "full"), (std::vector<std::string>{"Created Ada", "Created Bo", "Created Cy"}));
  EXPECT_EQ(lineTexts(created, "prefix"), (std::vector<std::string>{"Created ", "Created ", "Created "}));
  EXPECT_EQ(lineTexts(created, "name"), (std::vector<std::string>{"Ada", "Bo", "Cy"}));
  EXPECT_EQ(lineTexts(created, "nameInk"),
            (std::vector<std::string>{"subagentCompletedName", "contentSecondary", "contentPrimary"}));
  EXPECT_EQ(lineTexts(created, "objectName"),
            (std::vector<std::string>{"subagent.name.created.s1", "subagent.name.created.s2", "subagent.name.created.s3"}));
  EXPECT_EQ(lineTexts(completed, "full"), (std::vector<std::string>{"Ada finished", "Bo finished"}));
  EXPECT_EQ(lineTexts(completed, "suffix"), (std::vector<std::string>{" finished", " finished"}));
  // The second turn: one running subagent, no completed row, "agent" for one.
  SubagentDisclosureModel* second = t.disclosure("p2");
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(second->rows().size(), 1);
  EXPECT_EQ(rowAt(*second, 0).value("title").toString(), "1 agent created");
  EXPECT_FALSE(second->animated());  // made under Reduce Motion
}

TEST(SubagentDisclosure, EachRowOpensAndClosesOnItsOwnFlagKeptPerTurn) {
  SubagentTimeline t;
  t.unfold();
  t.reportFrames();
  SubagentDisclosureModel* first = t.disclosure("p1");
  SubagentDisclosureModel* second = t.disclosure("p2");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  int rowChanges = 0;
  QObject::connect(t.viewModel.get(), &QAbstractItemModel::dataChanged, [&] { ++rowChanges; });

  first->toggle("created");
  EXPECT_TRUE(rowAt(*first, 0).value("expanded").toBool());
  EXPECT_EQ(rowAt(*first, 0).value("chevron").toString(), "chevron.down");
  EXPECT_FALSE(rowAt(*first, 1).value("expanded").toBool());
  EXPECT_EQ(rowAt(*first, 1).value("chevron").toString(), "chevron.right");
  // The flag is the timeline's, under the turn's id; the row is derived
  // again with it, and the other turn stays closed.
  EXPECT_TRUE(t.viewModel->rows().subagentExpanded("t1", true));
  EXPECT_FALSE(t.viewModel->rows().subagentExpanded("t1", false));
  const timeline::TimelineRow& derived = t.viewModel->rows().row(static_cast<std::size_t>(t.rowOf("p1")));
  ASSERT_TRUE(derived.disclosure.has_value());
  EXPECT_TRUE(derived.disclosure->rows[0].isExpanded);
  EXPECT_GT(rowChanges, 0);
  EXPECT_FALSE(rowAt(*second, 0).value("expanded").toBool());

  first->toggle("completed");
  EXPECT_TRUE(rowAt(*first, 0).value("expanded").toBool());
  EXPECT_TRUE(rowAt(*first, 1).value("expanded").toBool());
  first->toggle("created");
  EXPECT_FALSE(rowAt(*first, 0).value("expanded").toBool());
  EXPECT_TRUE(rowAt(*first, 1).value("expanded").toBool());
  first->toggle("no such row");
  EXPECT_TRUE(rowAt(*first, 1).value("expanded").toBool());

  // A streamed change of the turn keeps the open flags and the model.
  std::vector<ChatMessage> more = subagentTurns();
  more[1].parts.push_back(MessagePart::subagent(ref("s3", "Cy", SubagentTerminal::failed)));
  domain::TolmSnapshot snapshot;
  snapshot.messages = more;
  t.model->apply(snapshot, false);
  t.viewModel->refresh();
  EXPECT_EQ(t.disclosure("p1"), first);
  EXPECT_EQ(rowAt(*first, 1).value("title").toString(), "3 agents finished");
  EXPECT_TRUE(rowAt(*first, 1).value("expanded").toBool());
  EXPECT_EQ(lineTexts(rowAt(*first, 0), "nameInk").back(), "failure");
}

TEST(SubagentCountChip, ItsTitleCountsInTheFormForOneOrForOthersAndItsTapIsTheOwners) {
  conversation_testing::Views views;
  int taps = 0;
  SubagentCountChipModel chip(timeline::SubagentChipModel{1}, [&] { ++taps; });
  EXPECT_EQ(chip.title(), "1 agent");
  int changed = 0;
  QObject::connect(&chip, &SubagentCountChipModel::changed, [&] { ++changed; });
  chip.setModel(timeline::SubagentChipModel{5});
  EXPECT_EQ(chip.title(), "5 agents");
  EXPECT_EQ(chip.count(), 5);
  EXPECT_EQ(changed, 1);
  chip.setModel(timeline::SubagentChipModel{5});
  EXPECT_EQ(changed, 1);
  chip.tap();
  chip.tap();
  EXPECT_EQ(taps, 2);
}

// --- the transcript and the picker ---


// A page of messages with the given ids and position values.
domain::HistoryPage page(std::vector<std::pair<std::string, std::optional<std::int64_t>>> messages,
                         domain::HistoryAvailability availability = domain::availability::Exhausted{}) {
  domain::HistoryPage out;
  for (auto& [id, position] : messages) {
    ChatMessage m = message(id, MessageRole::agent, "t", {MessagePart::text("text of " + id)}, position.value_or(0));
    if (!position) m.position.reset();
    out.messages.push_back(std::move(m));
  }
  out.availability = std::move(availability);
  return out;
}

domain::HistoryAvailability more(std::string cursor) { return domain::availability::More{std::move(cursor)}; }

// The presenter's fetch: records each call and answers in order, each
// answer either a page or a failure; held calls wait until released.
struct ScriptedPages {
  struct Call {
    std::string child;
    std::optional<std::string> cursor;
    friend bool operator==(const Call&, const Call&) = default;
  };
  using Answer = std::function<domain::HistoryPage()>;
  std::vector<Call> calls;
  std::deque<Answer> answers;
  bool hold = false;
  std::deque<support::ParkedTask> waiting;

  void answer(domain::HistoryPage value) {
    answers.push_back([value] { return value; });
  }
  void fail(domain::TranscriptSyncError code) {
    answers.push_back([code]() -> domain::HistoryPage { throw support::Error(code); });
  }
  void release() {
    support::ParkedTask parked = std::move(waiting.front());
    waiting.pop_front();
    std::move(parked).resume();
  }
  SubagentPageRead read() {
    return [this](std::string child, std::optional<std::string> cursor) -> support::Task<domain::HistoryPage> {
      calls.push_back({child, cursor});
      if (hold) {
        co_await support::parkTask([this](support::ParkedTask parked) { waiting.push_back(std::move(parked)); });
      }
      if (answers.empty()) throw support::Error(domain::TranscriptSyncError::staleRead);
      Answer next = std::move(answers.front());
      answers.pop_front();
      co_return next();
    };
  }
};

struct Transcript {
  explicit Transcript(SubagentRef child = ref("s1", "Ada")) {
    SubagentTranscriptLoader::Options options;
    options.child = std::move(child);
    options.read = pages.read();
    options.executor = executors.main.get_executor();
    options.clock = &executors.clock;
    options.changed = [this] { ++changes; };
    loader = std::make_unique<SubagentTranscriptLoader>(std::move(options));
  }
  ~Transcript() {
    loader.reset();
    pages.waiting.clear();
    executors.settle();
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const ChatMessage& m : loader->messages()) out.push_back(m.id);
    return out;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const ChatMessage& m : loader->messages()) out.push_back(m.parts.at(0).asText()->content);
    return out;
  }
  using Call = ScriptedPages::Call;

  testing::ViewExecutors executors;
  ScriptedPages pages;
  int changes = 0;
  std::unique_ptr<SubagentTranscriptLoader> loader;
};

TEST(SubagentTranscript, PagesAreOrderedByPositionThenTimeThenIdWithoutRepeats) {
  const auto at = [](std::string id, std::int64_t position, std::int64_t created) {
    ChatMessage m = message(std::move(id), MessageRole::agent, "t", {MessagePart::text("x")}, position);
    m.createdAt = support::Date{static_cast<double>(created)};
    return m;
  };
  ChatMessage unplaced = at("n", 0, 5);
  unplaced.position.reset();
  // b (2) after a (1); no position counts as 0, between -1 and 1; equal
  // positions by time, then by id.
  const std::vector<ChatMessage> newest = {at("b", 2, 1), at("a", 1, 1), unplaced, at("m", -1, 9),
                                           at("y", 3, 7), at("x", 3, 7),  at("w", 3, 6)};
  std::vector<std::string> order;
  for (const ChatMessage& m : SubagentTranscriptOrder::merged({}, newest, false)) order.push_back(m.id);
  EXPECT_EQ(order, (std::vector<std::string>{"m", "n", "a", "b", "w", "x", "y"}));

  // Two of one id in a newest page: the later wins. An older page keeps
  // what is shown over its own copy of an id.
  ChatMessage first = at("d", 1, 1);
  ChatMessage second = at("d", 1, 1);
  second.parts = {MessagePart::text("second")};
  const auto replaced = SubagentTranscriptOrder::merged({at("gone", 0, 0)}, {first, second}, false);
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_EQ(replaced[0].parts[0].asText()->content, "second");
  ChatMessage olderCopy = at("d", 1, 1);
  olderCopy.parts = {MessagePart::text("older copy")};
  const auto merged = SubagentTranscriptOrder::merged(replaced, {olderCopy, at("c", 0, 0)}, true);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].id, "c");
  EXPECT_EQ(merged[1].parts[0].asText()->content, "second");
}

TEST(SubagentTranscript, ARunningSubagentsNewestPageIsPolledEveryThreeSecondsWhileTheSceneIsActive) {
  Transcript t;
  // Nothing loads before the scene is active: the progress indicator stays.
  t.executors.settle();
  EXPECT_TRUE(t.pages.calls.empty());
  t.loader->setActive(false);
  t.executors.settle();
  EXPECT_TRUE(t.pages.calls.empty());
  EXPECT_EQ(t.loader->top(), SubagentTranscriptTop::loading);

  t.pages.answer(page({{"m1", 1}, {"m2", 2}}));
  t.loader->setActive(true);
  t.executors.settle();
  ASSERT_EQ(t.pages.calls.size(), 1u);
  EXPECT_EQ(t.pages.calls[0], (Transcript::Call{"s1", std::nullopt}));
  EXPECT_EQ(t.ids(), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(t.loader->top(), SubagentTranscriptTop::none);
  EXPECT_EQ(t.executors.clock.pendingSleepers(), 1u);

  // A poll whose page no longer holds m1 drops it.
  t.pages.answer(page({{"m2", 2}, {"m3", 3}}));
  t.executors.advance(std::chrono::milliseconds(2900));
  EXPECT_EQ(t.pages.calls.size(), 1u);
  t.executors.advance(std::chrono::milliseconds(100));
  ASSERT_EQ(t.pages.calls.size(), 2u);
  EXPECT_EQ(t.ids(), (std::vector<std::string>{"m2", "m3"}));

  // The scene leaves during the wait: no fetch until it is active again,
  // which fetches at once.
  t.loader->setActive(false);
  t.executors.advance(std::chrono::seconds(10));
  EXPECT_EQ(t.pages.calls.size(), 2u);
  EXPECT_EQ(t.ids(), (std::vector<std::string>{"m2", "m3"}));
  t.pages.answer(page({{"m3", 3}}));
  t.loader->setActive(true);
  t.executors.settle();
  EXPECT_EQ(t.pages.calls.size(), 3u);
  EXPECT_EQ(t.ids(), (std::vector<std::string>{"m3"}));

  // The subagent ends: one more fetch, then no polling.
  t.pages.answer(page({{"m3", 3}, {"m4", 4}}));
  t.loader->setChild(ref("s1", "Ada", SubagentTerminal::completed));
  t.executors.settle();
  EXPECT_EQ(t.pages.calls.size(), 4u);
  EXPECT_EQ(t.ids(), (std::vector<std::string>{"m3", "m4"}));
  EXPECT_EQ(t.executors.clock.pendingSleepers(), 0u);
  t.executors.advance(std::chrono::seconds(10));
  EXPECT_EQ(t.pages.calls.size(), 4u);
}

TEST(SubagentTranscript, AnOlderPageMergesUnderWhatIsShownAndEndsPolling) {
  Transcript t;
  t.pages.answer(page({{"m5", 5}, {"m6", 6}}, more("c-older")));
  t.loader->setActive(true);
  t.executors.settle();
  EXPECT_EQ(t.loader->top(), SubagentTranscriptTop::older);
  EXPECT_EQ(t.loader->olderCursor(), "c-older");

  domain::HistoryPage older = page({{"m3", 3}, {"m5", 5}});
  older.messages[1].parts = {MessagePart::text("another m5")};
  t.pages.answer(older);
  t.loader->showOlder();
  t.executors.settle();
  ASSERT_EQ(t.pages.calls.size(), 2u);
  EXPECT_EQ(t.pages.calls[1], (Transcript::Call{"s1", "c-older"}));
  EXPECT_EQ(t.ids(), (std::vector<std::string>{"m3", "m5", "m6"}));
  EXPECT_EQ(t.texts()[1], "text of m5");  // the shown one stays
  EXPECT_EQ(t.loader->top(), SubagentTranscriptTop::none);  // exhausted
  // A requested older page is never polled, though the subagent runs.
  t.executors.advance(std::chrono::seconds(10));
  EXPECT_EQ(t.pages.calls.size(), 2u);
}

TEST(SubagentTranscript, FailuresShowAboveTheMessagesAndAnInvalidCursorStartsAgainFromTheNewest) {
  Transcript t(ref("s1", "Ada", SubagentTerminal::completed));
  t.pages.answer(page({{"m5", 5}}, more("c-older")));
  t.loader->setActive(true);
  t.executors.settle();
  EXPECT_EQ(t.ids(), (std::vector<std::string>{"m5"}));

  // The older page comes with an issue: an invalid cursor, whatever the
  // issue; the request drops its cursor and the newest page replaces all.
  domain::HistoryPage issued = page({{"m1", 1}});
  issued.issue = domain::TranscriptSyncError::staleRead;
  t.pages.answer(issued);
  t.pages.hold = true;
  t.loader->showOlder();
  t.executors.settle();
  ASSERT_EQ(t.pages.waiting.size(), 1u);
  t.pages.release();
  t.executors.main.restart();
  t.executors.main.poll_one();  // the failure, before the next run starts
  EXPECT_TRUE(t.loader->failed());
  EXPECT_EQ(t.loader->requestedCursor(), std::nullopt);
  EXPECT_EQ(t.ids(), (std::vector<std::string>{"m5"}));
  t.executors.settle();
  ASSERT_EQ(t.pages.calls.size(), 3u);
  EXPECT_EQ(t.pages.calls[2], (Transcript::Call{"s1", std::nullopt}));
  EXPECT_FALSE(t.loader->failed());  // reset as the new run starts
  EXPECT_EQ(t.loader->top(), SubagentTranscriptTop::loading);
  t.pages.answer(page({{"m7", 7}}));
  t.pages.release();
  t.executors.settle();
  EXPECT_EQ(t.ids(), (std::vector<std::string>{"m7"}));
  EXPECT_EQ(t.loader->top(), SubagentTranscriptTop::none);
  t.pages.hold = false;

  // A failed fetch keeps the messages and offers the retry, which fetches
  // the same page again.
  t.pages.fail(domain::TranscriptSyncError::capacityExceeded);
  t.loader->retry();
  t.executors.settle();
  EXPECT_EQ(t.pages.calls.size(), 4u);
  EXPECT_EQ(t.loader->top(), SubagentTranscriptTop::failed);
  EXPECT_EQ(t.ids(), (std::vector<std::string>{"m7"}));
  // An unavailable page without messages fails with its own error; with
  // messages it is shown.
  domain::HistoryPage unavailable = page({}, domain::availability::Unavailable{domain::TranscriptSyncError::orderUnavailable});
  t.pages.answer(unavailable);
  t.loader->retry();
  t.executors.settle();
  EXPECT_EQ(t.loader->top(), SubagentTranscriptTop::failed);
  EXPECT_EQ(t.ids(), (std::vector<std::string>{"m7"}));
  domain::HistoryPage partial = page({{"m8", 8}}, domain::availability::Unavailable{domain::TranscriptSyncError::orderUnavailable});
  t.pages.answer(partial);
  t.loader->retry();
  t.executors.settle();
  EXPECT_EQ(t.pages.calls.size(), 6u);
  EXPECT_FALSE(t.loader->failed());
  EXPECT_EQ(t.ids(), (std::vector<std::string>{"m8"}));
  EXPECT_EQ(t.loader->olderCursor(), std::nullopt);
}

TEST(SubagentTranscript, ALoadReplacedWhileItsFetchWaitsWritesNothing) {
  Transcript t(ref("s1", "Ada", SubagentTerminal::completed));
  t.pages.hold = true;
  t.pages.answer(page({{"stale", 1}}));
  t.pages.answer(page({{"fresh", 2}}));
  t.loader->setActive(true);
  t.executors.settle();
  ASSERT_EQ(t.pages.waiting.size(), 1u);
  t.loader->retry();  // another request: the first load is replaced
  t.executors.settle();
  ASSERT_EQ(t.pages.waiting.size(), 2u);
  t.pages.release();  // the first fetch answers late
  t.executors.settle();
  EXPECT_TRUE(t.ids().empty());
  EXPECT_TRUE(t.loader->loading());
  t.pages.release();
  t.executors.settle();
  EXPECT_EQ(t.ids(), (std::vector<std::string>{"fresh"}));
  EXPECT_FALSE(t.loader->loading());
}

TEST(SubagentPicker, ListsTheSubagentsAndPushesOneTranscriptPerSubagent) {
  conversation_testing::Views views;
  testing::ViewExecutors executors;
  ScriptedPages pages;
  int dismissed = 0;
  SubagentPickerModel::Options options;
  options.parentTitle = "Split the work";
  options.children = {ref("s1", "Ada"), ref("s2", "Bo", SubagentTerminal::completed)};
  options.read = pages.read();
  options.tasks = executors.tasks();
  options.dismiss = [&] { ++dismissed; };
  SubagentPickerModel picker(std::move(options));
  EXPECT_EQ(picker.title(), "Agents");
  EXPECT_EQ(picker.parentTitle(), "Split the work");
  const auto statuses = [&] {
    std::vector<std::string> out;
    for (const QVariant& child : picker.children()) out.push_back(child.toMap().value("status").toString().toStdString());
    return out;
  };
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Running", "Completed"}));
  EXPECT_EQ(picker.children().at(0).toMap().value("objectName").toString(), "subagent.row.s1");
  EXPECT_EQ(picker.transcript(), nullptr);

  picker.push("s1");
  SubagentTranscriptModel* first = picker.transcriptModel();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->title(), "Ada");
  EXPECT_EQ(first->top(), "loading");
  EXPECT_EQ((std::vector<bool>{first->showsFailure(), first->showsLoading(), first->showsOlder(), first->showsEmpty()}),
            (std::vector<bool>{false, true, false, false}));
  pages.answer(page({{"m1", 1}}));
  first->setSceneActive(true);
  executors.settle();
  EXPECT_EQ(first->messageIDs(), QStringList{"m1"});
  EXPECT_EQ(first->top(), "");
  EXPECT_EQ((std::vector<bool>{first->showsFailure(), first->showsLoading(), first->showsOlder(), first->showsEmpty()}),
            (std::vector<bool>{false, false, false, false}));

  // The subagent fails: its row says so, and the same transcript fetches
  // once more and stops polling.
  pages.answer(page({{"m1", 1}, {"m2", 2}}));
  picker.setChildren({ref("s1", "Ada", SubagentTerminal::failed), ref("s2", "Bo", SubagentTerminal::completed)});
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Failed", "Completed"}));
  EXPECT_EQ(picker.transcriptModel(), first);
  executors.settle();
  EXPECT_EQ(first->messageIDs(), (QStringList{"m1", "m2"}));
  EXPECT_EQ(pages.calls.size(), 2u);
  EXPECT_EQ(executors.clock.pendingSleepers(), 0u);

  // Another subagent is a fresh transcript; one no longer listed shows
  // nothing; back at the root there is none.
  picker.push("s2");
  ASSERT_NE(picker.transcriptModel(), nullptr);
  EXPECT_EQ(picker.transcriptModel()->title(), "Bo");
  EXPECT_TRUE(picker.transcriptModel()->messageIDs().isEmpty());
  picker.setChildren({ref("s1", "Ada", SubagentTerminal::failed)});
  EXPECT_EQ(picker.pushedID(), "s2");
  EXPECT_EQ(picker.transcript(), nullptr);
  picker.push("nobody");
  EXPECT_EQ(picker.transcript(), nullptr);
  picker.pop();
  EXPECT_EQ(picker.pushedID(), "");
  EXPECT_EQ(picker.transcript(), nullptr);
  picker.dismiss();
  EXPECT_EQ(dismissed, 1);
  executors.settle();
}

}  // namespace subagent_views_test
}  // namespace varn::ui::conversation
