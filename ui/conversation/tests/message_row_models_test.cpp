// The message row's and tool cards' view state, headless: a card's own
// expansion and its opening on failure, a caller's expansion written only by
// the toggle, the body capped once per body; the file-edit group's
// disclosure kept by its host; the thinking section's open state and its
// callback; the user bubble's 40-line cut remembered across rows, the
// text cut into segments once per text and a long one on a worker; the
// row's children kept by identity.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>
#include <QTextFormat>
#include <QThreadPool>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ui/conversation/cards/file_edits_card_model.h"
#include "ui/conversation/cards/task_progress_card_model.h"
#include "ui/conversation/cards/tool_call_blocks_model.h"
#include "ui/conversation/cards/tool_call_card_model.h"
#include "ui/conversation/cards/tool_call_header_model.h"
#include "ui/conversation/cards/transcript_card_models.h"
#include "ui/conversation/message/message_row_model.h"
#include "ui/conversation/message/sent_annotation_chip_model.h"
#include "ui/conversation/message/user_message_model.h"
#include "ui/conversation/prose/agent_markdown_blocks_model.h"
#include "ui/conversation/styled_text.h"
#include "ui/conversation/tests/conversation_test_support.h"
#include "ui/conversation/tests/view_test_support.h"
#include "ui/conversation/worker_answer.h"

namespace message_row_models_test {

using namespace varn;
using namespace varn::ui::conversation;
using domain::ToolCallBody;
using domain::ToolCallState;
using renderer::RenderNode;
using renderer::ToolCardModel;

ToolCardModel call(std::string id, std::string name, ToolCallState state, std::optional<std::string> args = "a.txt") {
  ToolCardModel m;
  m.callID = std::move(id);
  m.name = std::move(name);
  m.title = m.name;
  m.state = state;
  m.argsSummary = std::move(args);
  return m;
}
RenderNode tool(ToolCardModel m) { return renderer::node::ToolCard{domain::Indirect<ToolCardModel>(std::move(m))}; }
RenderNode prose(std::string text, bool thinking = false) { return renderer::node::TextBlock{std::move(text), thinking}; }

std::string lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += (i > 1 ? "\n" : "") + std::string("line ") + std::to_string(i);
  return text;
}

struct Fixture {
  conversation_testing::Views views;
  varn::ui::conversation::testing::ViewExecutors run;
};

TEST(MessageRowModels, ToolCardExpansionOwnedAndBound) {
  Fixture f;
  auto edit = call("c1", "Edit", ToolCallState::running);
  edit.body = ToolCallBody{};
  edit.body->style = ToolCallBody::Style::diff;
  edit.body->text = "@@ -1 +1 @@\n-a\n+b\n";
  edit.expanded = true;
  edit.description = "Editing a.txt";  // while it runs, only a description is a detail
  ToolCallCardViewModel own(edit, std::nullopt, {}, &f.views.environment, f.run.tasks());
  EXPECT_TRUE(own.expanded());  // asked to start open, with a detail, not a shell block
  own.toggle();
  EXPECT_FALSE(own.expanded());
  auto failed = edit;
  failed.state = ToolCallState::failed;
  own.update(failed, {});
  EXPECT_TRUE(own.expanded());  // opens by itself once the call fails

  bool outside = false;
  int writes = 0;
  ToolCallCardViewModel bound(edit, ExpansionBinding{[&] { return outside; }, [&](bool v) { outside = v; ++writes; }},
                              {}, &f.views.environment, f.run.tasks());
  EXPECT_FALSE(bound.expanded());
  bound.update(failed, {});
  EXPECT_FALSE(bound.expanded());  // the caller's expansion never changes by itself
  EXPECT_EQ(writes, 0);
  bound.toggle();
  EXPECT_TRUE(outside);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(bound.header()->titleText(), "Edit");
  EXPECT_EQ(bound.header()->accessibilityLabel(), "Edit, Failed");
}

// The task card's hint reads the card's expansion, owned or bound, and
// tells QML each time it turns.
TEST(MessageRowModels, TaskCardHintFollowsTheCardsExpansion) {
  Fixture f;
  auto todo = call("c1", "TodoWrite", ToolCallState::done);
  todo.description = "Planning";  // a detail: the list unfolds
  bool outside = false;
  ToolCallCardViewModel card(todo, ExpansionBinding{[&] { return outside; }, [&](bool v) { outside = v; }}, {},
                             &f.views.environment, f.run.tasks());
  ASSERT_TRUE(card.taskList());
  int turns = 0;
  QObject::connect(card.task(), &TaskProgressCardModel::expansionChanged, [&] { ++turns; });
  EXPECT_EQ(card.task()->hint(), keyText("task_list.expand"));
  card.toggle();
  EXPECT_EQ(card.task()->hint(), keyText("task_list.collapse"));
  outside = false;  // the owner folds it
  card.refreshExpansion();
  EXPECT_EQ(card.task()->hint(), keyText("task_list.expand"));
  EXPECT_EQ(turns, 2);
}

// The card's header ink and its detail reach the delegate as finished
// values that agree with the names the automation reads.
TEST(MessageRowModels, ToolCardInkAndDetailComeAsFinishedValues) {
  Fixture f;
  auto bashDone = call("c1", "Bash", ToolCallState::done, "ls");
  bashDone.body = ToolCallBody{};
  bashDone.body->text = "a.txt";
  auto bashFailed = call("c2", "Bash", ToolCallState::failed, "make");
  bashFailed.body = ToolCallBody{};
  bashFailed.body->text = "boom";
  auto edit = call("c3", "Edit", ToolCallState::done);
  edit.body = ToolCallBody{};
  edit.body->style = ToolCallBody::Style::diff;
  edit.body->text = "@@ -1 +1 @@\n-a\n+b\n";
  struct Case {
    const char* what;
    ToolCardModel model;
    std::string ink;     // the name, and which finished value says it
    std::string detail;
  };
  const Case cases[] = {
      {"done shell", bashDone, "toolHeader", "shell"},
      {"failed shell without a code", bashFailed, "failure", "shell"},
      {"done edit with a diff", edit, "secondary", "body"},
      {"running read, nothing to show", call("c4", "Read", ToolCallState::running), "secondary", "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolCallCardViewModel card(c.model, std::nullopt, {}, &f.views.environment, f.run.tasks());
    EXPECT_EQ(card.header()->iconInk().toStdString(), c.ink);
    EXPECT_EQ(card.header()->iconFailureInk(), c.ink == "failure");
    EXPECT_EQ(card.header()->iconHeaderInk(), c.ink == "toolHeader");
    EXPECT_EQ(card.detail().toStdString(), c.detail);
    EXPECT_EQ((std::vector<bool>{card.showsArchivedFiles(), card.showsShell(), card.showsBody()}),
              (std::vector<bool>{c.detail == "archivedFiles", c.detail == "shell", c.detail == "body"}));
  }
}

TEST(MessageRowModels, BodyIsCappedOncePerBody) {
  Fixture f;
  auto bash = call("c1", "Bash", ToolCallState::running, "ls");
  bash.body = ToolCallBody{};
  bash.body->text = lines(300);
  ToolCallCardViewModel card(bash, std::nullopt, {}, &f.views.environment, f.run.tasks());
  auto* blocks = card.blocks();
  auto* shell = blocks->shell();
  EXPECT_EQ(blocks->derivations(), 1u);
  EXPECT_TRUE(blocks->truncated());
  EXPECT_TRUE(shell->isLong());
  auto done = bash;
  done.state = ToolCallState::done;
  done.exitCode = 0;
  done.shellCommand = "ls";
  card.update(done, {});
  EXPECT_EQ(blocks->derivations(), 1u);  // the same body: nothing capped again
  EXPECT_EQ(shell->resultLabel(), "Succeeded");
  shell->copyOutput();
  shell->copyCommand();
  ASSERT_EQ(f.views.pasteboard.size(), 2u);
  EXPECT_EQ(f.views.pasteboard[0], lines(200));  // what is shown, not the whole body
  EXPECT_EQ(f.views.pasteboard[1], "ls");
  done.body->text = "other";
  card.update(done, {});
  EXPECT_EQ(blocks->derivations(), 2u);
  // A command that reads as another draws its controls as marks, and
  // copies as it ran.
  auto spoof = done;
  spoof.argsSummary = "xdg-open invoice\u202Efdp.exe";
  spoof.shellCommand = spoof.argsSummary;
  card.update(spoof, {});
  EXPECT_EQ(shell->commandLine().toStdString(), "$ xdg-open invoice\u27E8U+202E\u27E9fdp.exe");
  EXPECT_EQ(shell->commandLineMarks(), (QList<int>{18, 26}));
  shell->copyCommand();
  EXPECT_EQ(f.views.pasteboard.back(), "xdg-open invoice\u202Efdp.exe");
  EXPECT_FALSE(shell->commandIsSummary());
  // A command the call did not keep (it held a NUL): the summary is no
  // command, drawn without a prompt, its blank lines folded.
  auto dropped = done;
  dropped.argsSummary = "npm test\n\n\n\n\nrm -rf ~";
  dropped.shellCommand = std::string("npm test\0", 9);
  dropped.shellCommand = varn::domain::ToolCallPart::copyableShellCommand(dropped.shellCommand);
  card.update(dropped, {});
  EXPECT_TRUE(shell->commandIsSummary());
  EXPECT_FALSE(shell->hasShellCommand());
  EXPECT_EQ(shell->commandLine().toStdString(), "npm test\n\u27E84 blank lines\u27E9\nrm -rf ~");
  // What it printed draws its controls as marks on their tint, each a run
  // that stands for its control; the output copies as printed.
  spoof.body->text = "invoice\u202Efdp.exe\u202C\nok";
  card.update(spoof, {});
  const auto styled = shell->styledOutput().value<ui::StyledText>();
  QStringList drawn;
  QStringList tinted;
  for (const ui::StyledRun& run : styled.runs) {
    drawn << run.text;
    if (run.format.hasProperty(QTextFormat::BackgroundBrush)) tinted << run.text;
  }
  EXPECT_EQ(drawn.join(QString()), QString::fromUtf8("invoice\u27E8U+202E\u27E9fdp.exe\u27E8U+202C\u27E9\nok"));
  EXPECT_EQ(tinted, (QStringList{QString::fromUtf8("\u27E8U+202E\u27E9"), QString::fromUtf8("\u27E8U+202C\u27E9")}));
  EXPECT_EQ(styled.plain(), shell->output());
  shell->copyOutput();
  EXPECT_EQ(f.views.pasteboard.back(), "invoice\u202Efdp.exe\u202C\nok");
}

// The body block says which of its pieces shows, and a diff line's ink.
TEST(MessageRowModels, BodyBlockPiecesAndLineInks) {
  Fixture f;
  using Style = ToolCallBody::Style;
  struct Case {
    Style style;
    std::string text;
    std::optional<std::string> secondary;
    std::vector<bool> shown;  // plain, metadata, hunks, lines, removed, written
  };
  const Case cases[] = {
      {Style::plain, "hello", std::nullopt, {true, false, false, false, false, false}},
      {Style::diff, "+new\n-old\nsame", std::nullopt, {false, false, false, true, false, false}},
      {Style::replacement, "before", std::string("after"), {false, false, false, false, true, true}},
      {Style::replacement, "", std::string("after"), {false, false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto edit = call("c1", "Edit", ToolCallState::done);
    edit.body = ToolCallBody{};
    edit.body->style = c.style;
    edit.body->text = c.text;
    edit.body->secondary = c.secondary;
    ToolCallCardViewModel card(edit, std::nullopt, {}, &f.views.environment, f.run.tasks());
    auto* body = card.blocks()->body();
    EXPECT_EQ((std::vector<bool>{body->showsPlain(), body->showsMetadata(), body->showsHunks(), body->showsLines(),
                                 body->showsRemoved(), body->showsWritten()}),
              c.shown);
    if (!body->showsLines()) continue;
    std::vector<QString> inks;
    for (const auto& line : body->lines()) inks.push_back(line.toMap()["ink"].toString());
    EXPECT_EQ(inks, (std::vector<QString>{"success", "failure", ""}));
  }
  // Each of the body's texts draws its controls as marks on their tint, as
  // code does; the texts themselves stay as the host sent them.
  const auto tinted = [](const QVariant& styled) {
    QStringList marks;
    for (const ui::StyledRun& run : styled.value<ui::StyledText>().runs) {
      if (run.format.hasProperty(QTextFormat::BackgroundBrush)) marks << run.text;
    }
    return marks;
  };
  const QStringList override{QString::fromUtf8("\u27E8U+202E\u27E9")};
  auto read = call("c1", "Read", ToolCallState::done);
  read.body = ToolCallBody{};
  read.body->text = "invoice\u202Efdp.exe";
  ToolCallCardViewModel plain(read, std::nullopt, {}, &f.views.environment, f.run.tasks());
  auto* plainBody = plain.blocks()->body();
  EXPECT_EQ(plainBody->plain().toStdString(), "invoice\u202Efdp.exe");
  EXPECT_EQ(tinted(plainBody->styledPlain()), override);
  auto edit = call("c2", "Edit", ToolCallState::done);
  edit.body = ToolCallBody{};
  edit.body->style = Style::diff;
  edit.body->text = "+open invoice\u202Efdp.exe\n-keep";
  ToolCallCardViewModel lines(edit, std::nullopt, {}, &f.views.environment, f.run.tasks());
  const QVariantList drawn = lines.blocks()->body()->lines();
  ASSERT_EQ(drawn.size(), 2);
  EXPECT_EQ(tinted(drawn[0].toMap()["styled"]), override);
  EXPECT_TRUE(tinted(drawn[1].toMap()["styled"]).isEmpty());
  edit.body->style = Style::replacement;
  edit.body->text = "a\u202Eb";
  edit.body->secondary = "c\u202Ed";
  lines.update(edit, {});
  auto* replaced = lines.blocks()->body();
  EXPECT_EQ(tinted(replaced->styledRemoved()), override);
  EXPECT_EQ(tinted(replaced->styledWritten()), override);
}

TEST(MessageRowModels, FileEditsGroupDisclosure) {
  Fixture f;
  diff::FileEditsAggregation::Group group{diff::ToolVerb(diff::ToolVerb::Kind::edit), "Edit", {}};
  auto described = call("c1", "Edit", ToolCallState::done);
  described.description = "Changed a.txt";
  group.items = {{described}, {call("c2", "Edit", ToolCallState::done, "b.txt")},
                 {call("c3", "Edit", ToolCallState::done, "invoice\u202Efdp.exe")}};
  diff::ToolGroupDisclosure host;
  FileEditsCardModel card(group, FileEditsCardModel::Binding{[&] { return host; }, [&](const auto& d) { host = d; }},
                          {}, &f.views.environment, f.run.tasks());
  EXPECT_FALSE(card.expanded());
  card.toggle();
  EXPECT_TRUE(host.isExpanded);  // the host's value, not the card's own
  const auto items = card.items();
  ASSERT_EQ(items.size(), 3);
  auto* first = qobject_cast<ToolCallCardViewModel*>(items[0].toMap()["card"].value<QObject*>());
  ASSERT_NE(first, nullptr);                                      // a detail: the full card
  EXPECT_EQ(items[1].toMap()["card"].value<QObject*>(), nullptr);  // none: one summary line
  EXPECT_EQ(items[1].toMap()["summary"].toString(), "b.txt");
  EXPECT_TRUE(items[1].toMap()["summaryMarks"].value<QList<int>>().isEmpty());
  // A line's control is a mark, its range handed to the drawing.
  EXPECT_EQ(items[2].toMap()["summary"].toString(), QString::fromUtf8("invoice\u27E8U+202E\u27E9fdp.exe"));
  EXPECT_EQ(items[2].toMap()["summaryMarks"].value<QList<int>>(), (QList<int>{7, 15}));
  first->toggle();
  EXPECT_EQ(host.openCallIDs, (std::set<std::string>{"c1"}));
  card.toggle();  // collapsing keeps which calls were open
  EXPECT_FALSE(host.isExpanded);
  EXPECT_EQ(host.openCallIDs, (std::set<std::string>{"c1"}));
  EXPECT_TRUE(first->expanded());
}

TEST(MessageRowModels, ThinkingSectionTogglesAndTellsTheOwner) {
  Fixture f;
  std::vector<bool> told;
  ThinkingSectionModel section("**Planning**\nLook at the test.", true, false, [&](bool open) { told.push_back(open); });
  EXPECT_TRUE(section.hasHeading());
  EXPECT_FALSE(section.showsSections());
  section.toggle();
  EXPECT_TRUE(section.isOpen());
  EXPECT_TRUE(section.fsm().manualLock);
  section.update("**Planning**\nLook at the test.\nMore.", false);
  EXPECT_TRUE(section.isOpen());  // newer text leaves the user's choice alone
  section.toggle();
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
  section.setEnclosingStepTitle("Planning");
  EXPECT_TRUE(section.showsSections());  // under a step: the sections, whatever the state
  ASSERT_EQ(section.sections().size(), 1);
  EXPECT_EQ(section.sections()[0].toMap()["title"].toString(), "");
}

// A long user text is derived on a worker: until its segments land the
// bubble keeps the last text's (so the view draws the previous state); the
// shown Markdown comes with its sections parsed, which the bubble's blocks
// view takes instead of parsing, and agent prose does not; an answer for a
// text that was replaced meanwhile is dropped.
// Whether the bubble's work on a worker landed, events served meanwhile.
bool landed(const UserMessageModel& model) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);  // catches a hang only
  while (model.parsing() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return !model.parsing();
}

TEST(MessageRowModels, ALongUserTextIsDerivedOnAWorkerWhileTheBubbleKeepsItsDrawing) {
  Fixture f;
  const auto drawn = [](const UserMessageModel& model) {
    std::vector<std::string> out;
    for (const QVariant& entry : model.segments()) {
      const QVariantMap segment = entry.toMap();
      out.push_back(segment.value("kind").toString().toStdString() + ":" +
                    (segment.value("markdown").toBool() ? "md:" : "plain:") +
                    (segment.value("cut").toBool() ? "cut:" : "") + segment.value("text").toString().toStdString());
    }
    return out;
  };
  std::string markdownText;  // over 40 lines: the bubble shows its cut
  for (int i = 0; markdownText.size() < 2 * UserMessageModel::kParseOnWorkerBytes; ++i) {
    markdownText += "- item " + std::to_string(i) + " with *emphasis* and `code`\n";
  }
  std::string plainText;  // one line of prose with links
  while (plainText.size() < 2 * UserMessageModel::kParseOnWorkerBytes) plainText += "see https://example.com now ";

  UserMessageModel model("m", 0, &f.views.environment, nullptr);
  model.update("A short *question*.", std::string("short"), true);
  EXPECT_FALSE(model.parsing());
  // Parsed once: the verdict's parse comes with the segment for its view.
  EXPECT_TRUE(model.segments().value(0).toMap().value("prepared").value<ui::PreparedSectionsPointer>());
  const std::vector<std::string> before = drawn(model);
  std::vector<std::string> told;
  QObject::connect(&model, &UserMessageModel::segmentsChanged, [&] { told.push_back("segments"); });
  QObject::connect(&model, &UserMessageModel::parsingChanged, [&] { told.push_back("parsing"); });

  model.update(markdownText + "\n<environment_context>\nx\n</environment_context>\n" + plainText, std::string("long"),
               true);
  EXPECT_TRUE(model.parsing());
  EXPECT_EQ(drawn(model), before);
  EXPECT_EQ(model.derivations(), 1u);
  model.copy();  // the copy text comes with its segments
  ASSERT_TRUE(landed(model));
  EXPECT_EQ(told, (std::vector<std::string>{"parsing", "parsing", "segments"}));
  EXPECT_EQ(model.derivations(), 2u);
  model.copy();
  EXPECT_EQ(f.views.pasteboard, (std::vector<std::string>{"short", "long"}));
  const QVariantList segments = model.segments();
  ASSERT_EQ(segments.size(), 3);
  const QVariantMap cut = segments[0].toMap();
  EXPECT_TRUE(cut.value("markdown").toBool());
  EXPECT_TRUE(cut.value("cut").toBool());
  EXPECT_TRUE(segments[1].toMap().value("folded").toBool());
  const QVariantMap plain = segments[2].toMap();
  EXPECT_FALSE(plain.value("markdown").toBool());
  EXPECT_FALSE(plain.value("prepared").isValid());
  EXPECT_TRUE(plain.value("styled").isValid());

  // The bubble's view takes the cut's sections and draws what it would
  // have parsed, and so does a second view of it; agent prose does not take
  // the bubble's sections.
  const auto prepared = cut.value("prepared").value<ui::PreparedSectionsPointer>();
  ASSERT_TRUE(prepared);
  std::size_t parses = 0;
  const auto rows = [&](const QVariant& given, bool userBubble) {
    ui::AgentMarkdownBlocksModel blocks;
    blocks.setEnvironment(&f.views.environment);
    blocks.setUserBubble(userBubble);
    blocks.setPrepared(given);
    blocks.setSource(cut.value("text").toString());
    parses = blocks.parses();
    std::vector<std::string> out;
    for (const auto& row : blocks.rows()) out.push_back(std::string(ui::AgentMarkdownBlocksModel::kindName(row.kind)) + ":" + row.bullet + ":" + row.plain());
    return out;
  };
  const std::vector<std::string> parsed = rows(QVariant(), true);
  EXPECT_EQ(parsed.size(), 40u);
  EXPECT_EQ(rows(cut.value("prepared"), false), rows(QVariant(), false));
  EXPECT_EQ(parses, 1u);
  EXPECT_EQ(rows(cut.value("prepared"), true), parsed);
  EXPECT_EQ(parses, 0u);
  EXPECT_EQ(rows(cut.value("prepared"), true), parsed);
  EXPECT_EQ(parses, 0u);

  // A text replaced before its segments land: the newer one stands.
  model.update(plainText + "more", std::string("long"), true);
  EXPECT_TRUE(model.parsing());
  model.update("Short again.", std::string("short"), true);
  EXPECT_FALSE(model.parsing());
  const std::vector<std::string> again = drawn(model);
  EXPECT_EQ(again, (std::vector<std::string>{"text:plain:Short again."}));
  ui::viewWorkers().waitForDone();
  QCoreApplication::processEvents();
  EXPECT_EQ(drawn(model), again);
}

// A long text's segments are remembered for the next bubble of the same
// message part (its row made again): it draws them at once, derives and
// parses nothing, and its view takes the same sections. A long segment the
// reader opens is parsed whole on a worker: the cut stays drawn until the
// whole lands, and an answer for a text replaced meanwhile is dropped.
TEST(MessageRowModels, ALongUserTextIsRememberedAndOpensWholeOnAWorker) {
  Fixture f;
  const auto first = [](const UserMessageModel& model) { return model.segments().value(0).toMap(); };
  const auto parsesOf = [&](const QVariantMap& segment) {
    ui::AgentMarkdownBlocksModel blocks;
    blocks.setEnvironment(&f.views.environment);
    blocks.setUserBubble(true);
    blocks.setPrepared(segment.value("prepared"));
    blocks.setSource(segment.value("text").toString());
    return blocks.parses();
  };
  struct Case {
    const char* name;
    std::string line;
    bool markdown;
  };
  // (Markdown's items apart: a paragraph of more than 512 lines is drawn
  // plain.)
  const Case cases[] = {{"markdown", "- item with *emphasis* and `code`", true},
                        {"plain prose", "see https://example.com now", false}};
  std::int64_t part = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;  // over 40 lines: the bubble shows its cut
    for (int i = 0; text.size() < 2 * UserMessageModel::kParseOnWorkerBytes; ++i) {
      text += c.line + " " + std::to_string(i) + (c.markdown ? "\n\n" : "\n");
    }
    ++part;
    auto drawn = std::make_unique<UserMessageModel>("m", part, &f.views.environment, nullptr);
    drawn->update(text, std::nullopt, true);
    ASSERT_TRUE(landed(*drawn));
    const QVariantMap cut = first(*drawn);
    ASSERT_TRUE(cut.value("cut").toBool());
    EXPECT_EQ(cut.value("markdown").toBool(), c.markdown);
    drawn.reset();  // the row goes with its delegate

    // Its row made again: the segments are there at once.
    UserMessageModel again("m", part, &f.views.environment, nullptr);
    again.update(text, std::nullopt, true);
    EXPECT_FALSE(again.parsing());
    EXPECT_EQ(again.derivations(), 0u);
    EXPECT_EQ(first(again).value("text"), cut.value("text"));
    EXPECT_EQ(first(again).value("prepared").value<ui::PreparedSectionsPointer>(),
              cut.value("prepared").value<ui::PreparedSectionsPointer>());
    if (c.markdown) {
      EXPECT_EQ(parsesOf(first(again)), 0u);
    }
    // Another part of the message, or another text of it, is derived anew.
    UserMessageModel otherPart("m", part + 100, &f.views.environment, nullptr);
    otherPart.update(text, std::nullopt, true);
    EXPECT_TRUE(otherPart.parsing());
    UserMessageModel otherText("m", part, &f.views.environment, nullptr);
    otherText.update(text + "more", std::nullopt, true);
    EXPECT_TRUE(otherText.parsing());

    // Read full: the cut stays drawn until the whole lands.
    std::vector<std::string> told;
    QObject::connect(&again, &UserMessageModel::segmentsChanged, [&] { told.push_back("segments"); });
    QObject::connect(&again, &UserMessageModel::parsingChanged, [&] { told.push_back("parsing"); });
    again.readFull(0);
    EXPECT_TRUE(again.parsing());
    EXPECT_TRUE(first(again).value("cut").toBool());
    EXPECT_EQ(first(again).value("text"), cut.value("text"));
    again.readFull(0);  // pressed twice: one parse under way
    ASSERT_TRUE(landed(again));
    EXPECT_EQ(told, (std::vector<std::string>{"parsing", "parsing", "segments"}));
    const QVariantMap whole = first(again);
    EXPECT_FALSE(whole.value("cut").toBool());
    EXPECT_GT(whole.value("text").toString().size(), cut.value("text").toString().size() * 10);
    if (c.markdown) {
      ASSERT_TRUE(whole.value("prepared").value<ui::PreparedSectionsPointer>());
      EXPECT_EQ(parsesOf(whole), 0u);
    } else {
      EXPECT_TRUE(whole.value("styled").isValid());
    }

    // Opened, then replaced before the whole lands: the newer text stands.
    UserMessageModel replaced("r", part, &f.views.environment, nullptr);
    replaced.update(text, std::nullopt, true);
    ASSERT_TRUE(landed(replaced));
    replaced.readFull(0);
    EXPECT_TRUE(replaced.parsing());
    replaced.update("Short.", std::nullopt, true);
    EXPECT_FALSE(replaced.parsing());
    ui::viewWorkers().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(replaced.parsing());
    ASSERT_EQ(replaced.segments().size(), 1);
    EXPECT_EQ(first(replaced).value("text").toString(), "Short.");
  }
}

TEST(MessageRowModels, UserBubbleCutRememberedAndParsedOnce) {
  Fixture f;
  auto history = std::make_shared<UserMessageExpansionHistory>(domain::ConversationKey{"host", "agent"});
  const std::string text = lines(41) + "\n<environment_context>\nx\n</environment_context>\n" + lines(45);
  UserMessageModel first("m1", 0, &f.views.environment, history);
  first.update(text, std::string("copy me"), true);
  auto segments = first.segments();
  ASSERT_GE(segments.size(), 2);
  EXPECT_TRUE(segments[0].toMap()["cut"].toBool());
  EXPECT_EQ(segments[0].toMap()["text"].toString().count('\n'), 39);
  first.readFull(0);
  EXPECT_FALSE(first.segments()[0].toMap()["cut"].toBool());
  EXPECT_TRUE(first.segments().back().toMap()["cut"].toBool());  // another segment stays cut
  first.update(text, std::string("copy me"), true);
  EXPECT_EQ(first.derivations(), 1u);  // the same text is not cut into segments again

  // A new bubble of the same message remembers; another message does not.
  UserMessageModel again("m1", 0, &f.views.environment, history);
  again.update(text, std::string("copy me"), true);
  EXPECT_FALSE(again.segments()[0].toMap()["cut"].toBool());
  UserMessageModel other("m2", 0, &f.views.environment, history);
  other.update(text, std::string("copy me"), true);
  EXPECT_TRUE(other.segments()[0].toMap()["cut"].toBool());
  UserMessageModel forgetful("m1", 0, &f.views.environment, nullptr);
  forgetful.update(text, std::string("copy me"), true);
  EXPECT_TRUE(forgetful.segments()[0].toMap()["cut"].toBool());

  EXPECT_EQ(first.copyForm(), "prose");
  EXPECT_TRUE(first.copies());
  EXPECT_FALSE(first.copiesWholeBubble());
  for (const QVariant& segment : first.segments()) {  // the folded context between two texts
    EXPECT_EQ(segment.toMap()["folded"].toBool(), segment.toMap()["kind"].toString() == "folded");
  }
  EXPECT_TRUE(first.segments()[1].toMap()["folded"].toBool());
  first.copy();
  EXPECT_EQ(f.views.pasteboard, (std::vector<std::string>{"copy me"}));
  UserMessageModel heading("m3", 0, &f.views.environment, history);
  heading.update("# Title\ntext", std::string("x"), true);
  EXPECT_EQ(heading.copyForm(), "wholeBubble");
  EXPECT_TRUE(heading.copies());
  EXPECT_TRUE(heading.copiesWholeBubble());
  EXPECT_FALSE(heading.segments()[0].toMap()["selectable"].toBool());  // no word selection under the whole-bubble menu
  heading.update("# Title\ntext", std::string("  "), true);
  EXPECT_EQ(heading.copyForm(), "plain");
  EXPECT_FALSE(heading.copies());
  EXPECT_FALSE(heading.copiesWholeBubble());
}

TEST(MessageRowModels, ExpansionMemoryKeepsTheNewest512) {
  UserMessageExpansionHistory history(domain::ConversationKey{"h", "a"});
  for (int i = 0; i < 600; ++i) history.insert(history.key("m" + std::to_string(i), 0, 0));
  EXPECT_EQ(history.size(), UserMessageExpansionHistory::kCountLimit);
  EXPECT_FALSE(history.contains(history.key("m0", 0, 0)));
  EXPECT_TRUE(history.contains(history.key("m599", 0, 0)));
  EXPECT_FALSE(UserMessageExpansionHistory({"h", "b"}).contains(history.key("m599", 0, 0)));
}

TEST(MessageRowModels, RowKeepsChildrenByIdentity) {
  Fixture f;
  MessageRowInputs inputs;
  inputs.display = renderer::DisplayMessage("m1", domain::MessageRole::agent,
                                            {prose("**Plan**\nThinking it over", true),
                                             tool(call("c1", "Read", ToolCallState::done)), prose("The answer")},
                                            false, std::nullopt, domain::MessageState::done, {});
  inputs.separatesFinalAnswer = true;
  std::vector<std::string> steps;
  MessageRowCallbacks callbacks;
  callbacks.onStepToggle = [&](const std::string& id) { steps.push_back(id); };
  MessageRowModel row(inputs, callbacks, &f.views.environment, f.run.tasks());
  auto rows = row.rows();
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[0].toMap()["kind"].toString(), "thinking");
  EXPECT_EQ(rows[1].toMap()["kind"].toString(), "toolCard");
  EXPECT_TRUE(rows[1].toMap()["dividerAfter"].toBool());
  EXPECT_EQ(rows[2].toMap()["kind"].toString(), "prose");
  EXPECT_EQ(row.identifier(), "message-m1");
  auto* thinking = qobject_cast<ThinkingSectionModel*>(rows[0].toMap()["model"].value<QObject*>());
  ASSERT_NE(thinking, nullptr);
  thinking->toggle();

  inputs.stepPresentation.headers[1] = {"g1", "Reading", true};
  row.update(inputs);
  rows = row.rows();
  ASSERT_EQ(rows.size(), 4);
  EXPECT_EQ(rows[1].toMap()["kind"].toString(), "step");
  EXPECT_EQ(rows[0].toMap()["model"].value<QObject*>(), thinking);  // the same row: the same open section
  EXPECT_TRUE(thinking->isOpen());
  row.toggleStep("g1");
  EXPECT_EQ(steps, (std::vector<std::string>{"g1"}));

  row.setRowWidth(500);
  EXPECT_EQ(row.bubbleMaxWidth(), 307);
}

TEST(MessageRowModels, BlockedPillText) {
  Fixture f;
  using namespace std::chrono;
  const system_clock::time_point now{seconds(2'000'000)};
  const std::vector<std::pair<system_clock::duration, std::string>> cases = {
      {milliseconds(59'900), "Waiting for you · 59 s"},
      {seconds(61), "Waiting for you · 1 min 1 s"},
      {seconds(3'659), "Waiting for you · 1 h 0 min"},
      {-seconds(5), "Waiting for you · 0 s"},
  };
  for (const auto& [waited, text] : cases) {
    auto pill = BlockedStatusPillModel::make(domain::AgentStatus::blocked, now - waited, now);
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->text().toStdString(), text);
  }
  EXPECT_EQ(BlockedStatusPillModel::make(domain::AgentStatus::working, now, now), nullptr);
  EXPECT_EQ(BlockedStatusPillModel::make(domain::AgentStatus::blocked, std::nullopt, now), nullptr);
}

TEST(MessageRowModels, UnknownImagesNoteAndResend) {
  Fixture f;
  renderer::FileThumbModel image;
  image.ref = "ref-1";
  image.name = "photo.png";
  image.mimeType = "image/png";
  image.inlineSquare = true;
  MessageRowInputs inputs;
  inputs.display = renderer::DisplayMessage("m9", domain::MessageRole::user,
                                            {renderer::node::FileThumb{image}, prose("look")}, false, std::nullopt,
                                            domain::MessageState::unknown, {});
  std::vector<std::string> resent;
  MessageRowModel without(inputs, {}, &f.views.environment, f.run.tasks());
  EXPECT_TRUE(without.showsUnknownImagesNote());
  EXPECT_FALSE(without.showsResend());
  MessageRowCallbacks callbacks;
  callbacks.onResendUnknown = [&](const std::string& id) { resent.push_back(id); };
  MessageRowModel with(inputs, callbacks, &f.views.environment, f.run.tasks());
  EXPECT_TRUE(with.showsResend());
  with.resendUnknown();
  EXPECT_EQ(resent, (std::vector<std::string>{"m9"}));
  // The inline image is not drawn again as a file row.
  for (const auto& row : with.rows()) EXPECT_NE(row.toMap()["kind"].toString(), "fileThumb");
}

// The chip counts a message's annotations with the plural-aware text and
// keeps its sheet's open state; the sheet lists each passage, its comment
// only when there is one.
TEST(MessageRowModels, AnnotationChipCountsAndOpensItsSheet) {
  Fixture f;
  const auto annotation = [](std::string text, std::string comment) {
    domain::ConversationAnnotation a;
    a.id = support::Uuid::random();
    a.sourceMessageID = "a1";
    a.selectedText = std::move(text);
    a.comment = std::move(comment);
    return a;
  };
  MessageRowInputs inputs;
  inputs.display = renderer::DisplayMessage("u1", domain::MessageRole::user, {prose("about these")}, false,
                                            std::nullopt, domain::MessageState::done,
                                            {annotation("the retry loop", "why three?"), annotation("flaky", "")});
  MessageRowModel row(inputs, {}, &f.views.environment, f.run.tasks());
  SentAnnotationChipModel* chip = row.annotationChipModel();
  ASSERT_NE(chip, nullptr);
  EXPECT_TRUE(row.stacksTrailing());
  const QString two = chip->countText();
  const QVariantList rows = chip->annotations();
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0].toMap()["selectedText"], "the retry loop");
  EXPECT_EQ(rows[0].toMap()["comment"], "why three?");
  EXPECT_EQ(rows[1].toMap()["comment"], "");
  EXPECT_FALSE(chip->showsAnnotations());
  chip->open();
  EXPECT_TRUE(chip->showsAnnotations());
  // A rebuild with one annotation keeps the chip and its open sheet.
  inputs.display.annotations.pop_back();
  row.update(inputs);
  EXPECT_EQ(row.annotationChipModel(), chip);
  EXPECT_TRUE(chip->showsAnnotations());
  EXPECT_NE(chip->countText(), two);  // one and two take their own forms
  EXPECT_TRUE(chip->countText().contains("1"));
  chip->close();
  EXPECT_FALSE(chip->showsAnnotations());
  inputs.display.annotations.clear();
  row.update(inputs);
  EXPECT_EQ(row.annotationChip(), nullptr);
}

// The reply's prose gets the turn's annotations in their order, so its
// citations become links that open each one; a rebuild with fewer hands the
// prose the shorter list.
TEST(MessageRowModels, ReplyProseCarriesTheTurnsAnnotations) {
  Fixture f;
  const auto annotation = [](std::string text, std::string comment) {
    domain::ConversationAnnotation a;
    a.id = support::Uuid::random();
    a.sourceMessageID = "a0";
    a.selectedText = std::move(text);
    a.comment = std::move(comment);
    return a;
  };
  MessageRowInputs inputs;
  inputs.display = renderer::DisplayMessage("a1", domain::MessageRole::agent,
                                            {prose("thinking", true), prose("see :codex-annotation{index=\"2\"}")},
                                            false, std::nullopt, domain::MessageState::done, {});
  inputs.replyAnnotations = {annotation("retries = 3", "why three?"), annotation("flaky", "")};
  MessageRowModel row(inputs, {}, &f.views.environment, f.run.tasks());
  const auto proseEntry = [&row] {
    for (const QVariant& entry : row.rows()) {
      if (entry.toMap()["kind"] == "prose") return entry.toMap();
    }
    return QVariantMap();
  };
  QVariantList cited = proseEntry()["annotations"].toList();
  ASSERT_EQ(cited.size(), 2);
  EXPECT_EQ(cited[0].toMap()["selectedText"], "retries = 3");
  EXPECT_EQ(cited[0].toMap()["comment"], "why three?");
  EXPECT_EQ(cited[1].toMap()["selectedText"], "flaky");
  EXPECT_EQ(row.annotationChip(), nullptr);  // the chip is the user's message's, not the reply's

  inputs.replyAnnotations.pop_back();
  row.update(inputs);
  cited = proseEntry()["annotations"].toList();
  ASSERT_EQ(cited.size(), 1);
  EXPECT_EQ(cited[0].toMap()["selectedText"], "retries = 3");
}

}  // namespace message_row_models_test
