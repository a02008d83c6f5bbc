/*
 * Checks how `DisplayMessage::make` turns a chat message, its reveal cut-offs and optional shared
 * texts into render nodes. The helpers build messages and tool calls with fixed values that the
 * expectations refer to. The tests then cover which parts become nodes, how cut-offs shorten text,
 * and when the caret, annotations and tool card details appear. The last ones compare whole
 * displays and check that given text bytes are shared rather than copied.
 */
#include "renderer/display_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/chat_message.h"
#include "domain/conversation_annotation.h"
#include "domain/tool_task_list.h"

namespace display_message_test {

using namespace varn;
using domain::ChatMessage;
using domain::MessagePart;
using domain::MessageRole;
using domain::MessageState;
using domain::ToolCallState;
using renderer::DisplayMessage;
using renderer::RenderNode;

// Valid for the decoder, so whether it becomes an error node depends only on the role and the
// thinking flag of the part that carries it.
const std::string kSystemError =
    R"([System Error] {"type":"error","status":529,"error":{"type":"overloaded_error"}})";

// The fixed ids return in the expectations: "m1" as the source of decoded annotations and
// "source-7" as the rewind point.
ChatMessage message(MessageRole role, MessageState state, std::vector<MessagePart> parts) {
  ChatMessage m;
  m.id = "m1";
  m.agentID = "agent";
  m.role = role;
  m.state = state;
  m.parts = std::move(parts);
  m.sourceMessageID = "source-7";
  return m;
}

// The defaults describe a call with no detail to show, so a test names only what it adds. In the
// tables below `{}` passes an absent optional. The name matters too, since it decides whether the
// arguments are read as a task list.
domain::ToolCallPart call(std::string id, ToolCallState state, std::string description = "",
                          std::optional<domain::ToolCallBody> body = std::nullopt,
                          std::optional<std::int64_t> exitCode = std::nullopt,
                          std::optional<std::string> shell = std::nullopt, std::string name = "bash",
                          std::optional<std::string> args = std::nullopt) {
  return domain::ToolCallPart(std::move(id), std::move(name), "Run", std::move(description), std::move(args), state,
                              std::move(body), exitCode, std::move(shell), std::nullopt);
}

domain::ToolCallBody bodyWith(std::string text) {
  domain::ToolCallBody body;
  body.text = std::move(text);
  return body;
}

// Returns a marker string for a node of another kind, so a wrong node fails the comparison with a
// readable value instead of dereferencing null.
std::string textOf(const RenderNode& node) {
  const auto* block = node.asTextBlock();
  return block ? block->content : "<not text>";
}

// The same text and cut-off go through three senders, so the differing results come from the role
// and the thinking flag alone.
TEST(DisplayMessage, AgentSystemErrorsAreOneNodeOnlyInAgentReplyText) {
  struct Case {
    const char* name;
    MessageRole role;
    bool thinking;
    bool error;
  };
  const Case cases[] = {
      {"agent reply", MessageRole::agent, false, true},
      {"agent thinking", MessageRole::agent, true, false},
      {"user text", MessageRole::user, false, false},
  };
  for (const Case& c : cases) {
    // A streaming message whose cut-off is inside the marker: the test uses
    // the whole text, so the error shows from the first frame.
    const auto display = DisplayMessage::make(
        message(c.role, MessageState::streaming, {MessagePart::text(kSystemError, c.thinking)}), {{0, 5}});
    // An `ASSERT`, because the lines below index the first node.
    ASSERT_EQ(display.nodes.size(), 1u) << c.name;
    if (c.error) {
      const auto* node = display.nodes[0].asSystemError();
      ASSERT_NE(node, nullptr) << c.name;
      // The node keeps the whole text although the cut-off was 5 bytes.
      EXPECT_EQ(node->originalText, kSystemError);
      EXPECT_EQ(node->error.status, 529);
      EXPECT_EQ(node->error.code, "overloaded_error");
    } else {
      // Where no error is recognised the cut-off applies as usual and leaves the first five bytes.
      EXPECT_EQ(textOf(display.nodes[0]), "[Syst") << c.name;
    }
  }
}

// Ten parts give seven nodes, so a node's position and its part index drift apart;
// `sourcePartIndices` has to keep the link.
TEST(DisplayMessage, NodesFollowPartsAndKeepTheirTruePartIndices) {
  domain::FilePart image;
  image.name = "shot.png";
  image.size = 2048;
  image.mimeType = "image/png";
  image.image = domain::ImageMeta{10, 20, "hash"};
  image.ref = "ref-1";
  image.presentation = domain::FilePresentation::inlineSquare;
  domain::FilePart plainFile;
  plainFile.name = "notes.txt";
  plainFile.ref = "ref-2";
  domain::FileEditPart edit;
  edit.path = "src/main.c";
  // With a subagent merged in, this finished call gets no card, unlike the failed call "c1"
  // further on.
  auto spawning = call("c-spawn", ToolCallState::done);
  spawning.mergeSpawnedSubagents(std::vector<domain::SubagentRef>{domain::SubagentRef{"s1", "helper", {}, {}}});

  const auto display = DisplayMessage::make(
      message(MessageRole::agent, MessageState::done,
              {MessagePart::text("first"), MessagePart::toolCall(spawning), MessagePart::text(""),
               MessagePart::toolCall(call("c1", ToolCallState::failed)), MessagePart::file(image),
               MessagePart::file(plainFile), MessagePart::fileEdit(edit), MessagePart::status("compacted"),
               MessagePart::subagent(domain::SubagentRef{"s2", "other", {}, {}}), MessagePart::text("last", true)}),
      {});
  // Parts 1, 2 and 8 are skipped: the call that spawned a subagent, the empty text and the
  // subagent itself. The others keep their original index, so the second node points to part 3.
  EXPECT_EQ(display.sourcePartIndices, (std::vector<std::int64_t>{0, 3, 4, 5, 6, 7, 9}));
  ASSERT_EQ(display.nodes.size(), 7u);
  EXPECT_EQ(textOf(display.nodes[0]), "first");
  ASSERT_NE(display.nodes[1].asToolCard(), nullptr);
  // A failed call starts expanded.
  EXPECT_TRUE(display.nodes[1].asToolCard()->model->expanded);
  const auto& thumb = display.nodes[2].asFileThumb()->model;
  // The hash comes from the image data, and the final `true` from the inline square presentation.
  // The plain file below sets neither.
  EXPECT_EQ(thumb, (renderer::FileThumbModel{"ref-1", "shot.png", "image/png", 2048, "hash", true}));
  const auto& bare = display.nodes[3].asFileThumb()->model;
  EXPECT_EQ(bare.thumbhash, std::nullopt);
  EXPECT_FALSE(bare.inlineSquare);
  EXPECT_EQ(*display.nodes[4].asDiffCard()->edit, edit);
  EXPECT_EQ(display.nodes[5].asStatusLine()->text, "compacted");
  EXPECT_TRUE(display.nodes[6].asTextBlock()->thinking);
  EXPECT_EQ(display.rewindPointID, "source-7");
  EXPECT_EQ(display.state, MessageState::done);
  EXPECT_FALSE(display.showsCaret);
}

// A cut-off is a number of bytes keyed by part index. A part without an entry is shown whole, and
// one cut to nothing yields no node.
TEST(DisplayMessage, CutoffsRevealPrefixesAndEndSplitCharactersInOneReplacement) {
  struct Case {
    const char* name;
    renderer::RevealCutoffs cutoffs;
    std::vector<std::string> texts;  // of the nodes
  };
  // "a", then e with acute accent (two bytes), then "b": four bytes.
  const std::string accented = "a\xC3\xA9"
                               "b";
  // The bytes are 61, C3 A9, 62. A cut at 2 leaves a lone C3, which shows as the replacement
  // character EF BF BD, while a cut at 3 ends cleanly after the accented letter. Values past the
  // length or below zero act like the length and zero.
  const Case cases[] = {
      {"no entry shows the part whole", {}, {accented, "tail"}},
      {"a zero cut-off drops the node", {{0, 0}}, {"tail"}},
      {"inside the two-byte character", {{0, 2}}, {"a\xEF\xBF\xBD", "tail"}},
      {"after the character", {{0, 3}}, {"a\xC3\xA9", "tail"}},
      {"at the length", {{0, 4}}, {accented, "tail"}},
      {"beyond the length", {{0, 400}}, {accented, "tail"}},
      {"a negative cut-off reveals nothing", {{0, -3}}, {"tail"}},
      {"the second part cut", {{1, 2}}, {accented, "ta"}},
  };
  for (const Case& c : cases) {
    const auto display = DisplayMessage::make(
        message(MessageRole::agent, MessageState::streaming, {MessagePart::text(accented), MessagePart::text("tail")}),
        c.cutoffs);
    // Comparing the full list also catches a node that should have been dropped.
    std::vector<std::string> texts;
    for (const auto& node : display.nodes) texts.push_back(textOf(node));
    EXPECT_EQ(texts, c.texts) << c.name;
  }
  // Three-byte characters cut after one and after two bytes.
  const std::string euro = "x\xE2\x82\xAC";
  // The cuts leave one or two bytes of the three-byte character. Both must end in a single
  // replacement character, not one for each stray byte.
  for (const std::int64_t cut : {2, 3}) {
    const auto display =
        DisplayMessage::make(message(MessageRole::agent, MessageState::streaming, {MessagePart::text(euro)}), {{0, cut}});
    EXPECT_EQ(textOf(display.nodes[0]), "x\xEF\xBF\xBD") << cut;
  }
}

// The caret needs both a streaming state and a text part; thinking text counts, tool calls alone
// do not.
TEST(DisplayMessage, CaretFollowsStreamingTextOnly) {
  struct Case {
    const char* name;
    MessageState state;
    std::vector<MessagePart> parts;
    bool caret;
  };
  const Case cases[] = {
      {"streaming text", MessageState::streaming, {MessagePart::text("x")}, true},
      {"streaming thinking only", MessageState::streaming, {MessagePart::text("x", true)}, true},
      {"streaming tool calls only", MessageState::streaming, {MessagePart::toolCall(call("c", ToolCallState::running))},
       false},
      {"done text", MessageState::done, {MessagePart::text("x")}, false},
      {"streaming without parts", MessageState::streaming, {}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayMessage::make(message(MessageRole::agent, c.state, c.parts), {}).showsCaret, c.caret) << c.name;
  }
}

TEST(DisplayMessage, AnnotatedPromptGivesItsRequestAndAnnotationsFromTheFirstPartOnly) {
  domain::ConversationAnnotation note;
  note.sourceMessageID = "reply-1";
  note.selectedText = "the passage";
  note.comment = "why?";
  // An empty request with one note makes the first part produce annotations but no text, which
  // separates the two results.
  const std::string prompt = domain::DodivAnnotationPrompt::encode("", {note});
  const std::string second = domain::DodivAnnotationPrompt::encode("again", {note});

  const auto display = DisplayMessage::make(
      message(MessageRole::user, MessageState::done, {MessagePart::text(prompt), MessagePart::text(second)}), {});
  // The request text of the first part is empty: no node, but annotations.
  ASSERT_EQ(display.annotations.size(), 1u);
  // The annotation carries the id of the message that holds the prompt, "m1", and not the
  // "reply-1" set on the note.
  EXPECT_EQ(display.annotations[0].selectedText, "the passage");
  EXPECT_EQ(display.annotations[0].sourceMessageID, "m1");
  ASSERT_EQ(display.nodes.size(), 1u);
  EXPECT_EQ(textOf(display.nodes[0]), second);  // later parts stay as they are
  // The only node comes from the second part, so its index is 1 even though it stands first.
  EXPECT_EQ(display.sourcePartIndices, std::vector<std::int64_t>{1});
  EXPECT_TRUE(display.hasVisibleContent());

  // In an agent message the same encoded prompt stays plain text, even as the first part.
  const auto agent = DisplayMessage::make(message(MessageRole::agent, MessageState::done, {MessagePart::text(second)}), {});
  EXPECT_TRUE(agent.annotations.empty());
  EXPECT_EQ(textOf(agent.nodes[0]), second);
  // A message with neither nodes nor annotations has nothing to show.
  EXPECT_FALSE(DisplayMessage::make(message(MessageRole::agent, MessageState::done, {}), {}).hasVisibleContent());
}

// While a call runs, only a description that is not blank counts as detail. Once it has ended, a
// body with more than white space, an exit code or a shell command is enough, and so is a task
// list with items if the call is done.
TEST(DisplayMessage, ToolCardDetailFollowsStateAndContent) {
  const std::string tasks = R"({"todos":[{"content":"write tests","status":"pending"}]})";
  struct Case {
    const char* name;
    domain::ToolCallPart call;
    bool detail;
  };
  // Row "b" sets a body, an exit code and a shell command at once to show that none of them counts
  // while running. Rows "h" and "i" differ only in state: the same task list is detail when done
  // but not when failed.
  const Case cases[] = {
      {"running with a description", call("a", ToolCallState::running, "lists files"), true},
      {"running, blank description, body, exit code, shell",
       call("b", ToolCallState::running, " \n", bodyWith("out"), 0, "ls"), false},
      {"done with nothing", call("c", ToolCallState::done), false},
      {"done with a blank body", call("d", ToolCallState::done, "", bodyWith("  \n")), false},
      {"done with a body", call("e", ToolCallState::done, "", bodyWith("out")), true},
      {"failed with an exit code", call("f", ToolCallState::failed, "", {}, 2), true},
      {"interrupted with a shell command", call("g", ToolCallState::interrupted, "", {}, {}, "make"), true},
      {"done task list with items", call("h", ToolCallState::done, "", {}, {}, {}, "todo_write", tasks), true},
      {"failed task list alone", call("i", ToolCallState::failed, "", {}, {}, {}, "todo_write", tasks), false},
      {"done task list without items",
       call("j", ToolCallState::done, "", {}, {}, {}, "todo_write", R"({"todos":[]})"), false},
  };
  for (const Case& c : cases) {
    const auto card = renderer::ToolCardModel::make(c.call);
    EXPECT_EQ(card.hasDetail(), c.detail) << c.name;
    // Expansion follows the failed state alone, so row "i" starts expanded although it has no
    // detail.
    EXPECT_EQ(card.expanded, c.call.state == ToolCallState::failed) << c.name;
  }
  const auto list = renderer::ToolCardModel::make(call("k", ToolCallState::done, "", {}, {}, {}, "todo_write", tasks));
  // Guards the dereference on the next line.
  ASSERT_TRUE(list.taskList());
  EXPECT_EQ(list.taskList()->items.size(), 1u);
  // The same arguments under the name "bash" give no list, so the tool name decides and not the
  // shape of the JSON.
  EXPECT_FALSE(renderer::ToolCardModel::make(call("l", ToolCallState::done, "", {}, {}, {}, "bash", tasks)).taskList());
}

// Nodes differ by payload and also by kind: a status line with the text "x" is not equal to a text
// block with "x".
TEST(DisplayMessage, EqualityComparesCaseAndPayload) {
  const RenderNode text = renderer::node::TextBlock{"x", false};
  EXPECT_EQ(text, RenderNode(renderer::node::TextBlock{"x", false}));
  EXPECT_NE(text, RenderNode(renderer::node::TextBlock{"x", true}));
  EXPECT_NE(text, RenderNode(renderer::node::StatusLine{"x"}));
  const DisplayMessage a("m", MessageRole::agent, {text}, false, std::nullopt, MessageState::done, {});
  // The constructor got an empty index list and filled in the node's own position, 0.
  EXPECT_EQ(a.sourcePartIndices, std::vector<std::int64_t>{0});
  DisplayMessage b = a;
  EXPECT_EQ(a, b);
  // The nodes stay the same here, so this shows that the part indices take part in equality.
  b.sourcePartIndices = {3};
  EXPECT_NE(a, b);
}

// Given the parts' texts as shared texts, `make` gives what it gives from the
// message alone, and a text node shares the given bytes unless its cut splits
// a character; an entry of another length than its part is not used.
TEST(DisplayMessage, SharedPartTextsGiveTheSameDisplayAndShareTheirBytes) {
  domain::ConversationAnnotation note;
  note.selectedText = "the passage";
  const std::string prompt = domain::DodivAnnotationPrompt::encode("ask", {note});
  const std::string accented = "caf\xC3\xA9 au lait";
  struct Case {
    const char* name;
    ChatMessage message;
    renderer::RevealCutoffs cutoffs;
    // False where the shown text cannot be a plain slice of the given bytes, or where the first
    // node is not a text block.
    bool shares;  // the first node shares the given text's bytes
  };
  // In "café au lait" the accented letter takes bytes 3 and 4. A cut at 3 ends just before it and
  // can share the buffer, while a cut at 4 splits it and needs new bytes for the replacement
  // character.
  const Case cases[] = {
      {"whole", message(MessageRole::agent, MessageState::streaming, {MessagePart::text(accented)}), {}, true},
      {"cut at a character", message(MessageRole::agent, MessageState::streaming, {MessagePart::text(accented)}),
       {{0, 3}}, true},
      {"cut inside a character", message(MessageRole::agent, MessageState::streaming, {MessagePart::text(accented)}),
       {{0, 4}}, false},
      {"annotated prompt", message(MessageRole::user, MessageState::done, {MessagePart::text(prompt)}), {}, false},
      {"system error", message(MessageRole::agent, MessageState::streaming, {MessagePart::text(kSystemError)}),
       {{0, 5}}, false},
  };
  for (const Case& c : cases) {
    const std::string& content = c.message.parts[0].asText()->content;
    const support::SharedText shared(content);
    const DisplayMessage display = DisplayMessage::make(c.message, c.cutoffs, {{0, shared}});
    // Sharing must not be visible in the result: the display equals the one made from the message
    // alone.
    EXPECT_EQ(display, DisplayMessage::make(c.message, c.cutoffs)) << c.name;
    ASSERT_FALSE(display.nodes.empty()) << c.name;
    const auto* block = display.nodes[0].asTextBlock();
    // The null check covers the system error row, whose node is no text block and therefore counts
    // as not sharing.
    EXPECT_EQ(block != nullptr && block->content.sharesBufferWith(shared), c.shares) << c.name;
  }
  const ChatMessage reply = message(MessageRole::agent, MessageState::streaming, {MessagePart::text("actual")});
  // The given text has 11 bytes and the part has 6, so the entry is ignored and the part's own
  // content is shown.
  const DisplayMessage other = DisplayMessage::make(reply, {}, {{0, support::SharedText("longer text")}});
  // `at` throws if no node was made, where plain indexing would be undefined.
  EXPECT_EQ(textOf(other.nodes.at(0)), "actual");
}


}  // namespace display_message_test
