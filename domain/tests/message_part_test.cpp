#include <gtest/gtest.h>

#include "domain/message_part.h"
#include "support/json_codec.h"

namespace varn::domain {
namespace message_part_test {

using support::DecodeError;
using support::decodeJsonText;
using support::encodeJsonText;

TEST(MessagePart, JsonForms) {
  const std::vector<std::pair<MessagePart, std::string>> cases{
      {MessagePart::text("hi", true), R"({"text":{"_0":{"content":"hi","thinking":true}}})"},
      {MessagePart::status("Compacting"), R"({"status":{"_0":"Compacting"}})"},
      {MessagePart::file(FilePart{"a.png", 10, "image/png", ImageMeta{2, 3, std::nullopt}, "ref1",
                                  FilePresentation::inlineSquare}),
       R"({"file":{"_0":{"image":{"height":3,"width":2},"mimeType":"image/png","name":"a.png",)"
       R"("presentation":"inlineSquare","ref":"ref1","size":10}}})"},
      {MessagePart::fileEdit(FileEditPart{"a.txt", FileEditPart::Status::added, {}, "x", {}, 1, {}, "c1"}),
       R"({"fileEdit":{"_0":{"additions":1,"after":"x","callID":"c1","path":"a.txt","status":"added"}}})"},
      {MessagePart::subagent(SubagentRef{"s", "S", SubagentTerminal::failed, SubagentRef::NameSource::nickname}),
       R"({"subagent":{"_0":{"displayName":"S","id":"s","nameSource":"nickname","terminal":"failed"}}})"},
      {MessagePart::toolCall(ToolCallPart("c", "read", "Read", "", std::nullopt, ToolCallState::running, std::nullopt,
                                          std::nullopt, std::nullopt, std::nullopt)),
       R"({"toolCall":{"_0":{"callID":"c","description":"","name":"read","state":"running","title":"Read"}}})"},
  };
  for (const auto& [part, json] : cases) {
    EXPECT_EQ(encodeJsonText(part), json);
    EXPECT_EQ(decodeJsonText<MessagePart>(json), part) << json;
  }
}

TEST(MessagePart, DecodingNeedsExactlyOneKnownCase) {
  for (const char* bad : {R"({"text":{"_0":{"content":"a","thinking":false}},"toolCall":{"_0":{}}})",
                          R"({"image":{"_0":{}}})", "{}"}) {
    try {
      decodeJsonText<MessagePart>(bad);
      FAIL() << bad;
    } catch (const DecodeError& error) {
      EXPECT_EQ(error.description(), "Invalid number of keys found, expected one.") << bad;
    }
  }
  EXPECT_EQ(decodeJsonText<MessagePart>(R"({"text":{"_0":{"content":"a","thinking":false}},"extra":1})"),
            MessagePart::text("a"));
  EXPECT_THROW(decodeJsonText<MessagePart>(R"({"text":{"_0":{"content":"a"}}})"), DecodeError);
  EXPECT_THROW(decodeJsonText<MessagePart>(R"({"status":{}})"), DecodeError);
  EXPECT_THROW(decodeJsonText<MessagePart>(R"({"file":{"_0":{"name":"a","size":1,"ref":"r","presentation":"big"}}})"),
               DecodeError);
  EXPECT_THROW(decodeJsonText<MessagePart>(R"({"fileEdit":{"_0":{"path":"a","status":"renamed"}}})"), DecodeError);
}

TEST(MessagePart, EqualityTellsCasesAndFlagsApart) {
  EXPECT_FALSE(MessagePart::text("a", true) == MessagePart::text("a", false));
  EXPECT_FALSE(MessagePart::text("a") == MessagePart::status("a"));
  EXPECT_NE(std::hash<MessagePart>{}(MessagePart::text("a")), std::hash<MessagePart>{}(MessagePart::status("a")));
  FilePart a{"a", 1, std::nullopt, ImageMeta{1, 1, "h1"}, "r", std::nullopt};
  FilePart b = a;
  b.image->thumbhash = "h2";
  EXPECT_FALSE(a == b);
  const auto edit = decodeJsonText<FileEditPart>(R"({"path":"p","additions":3})");
  EXPECT_EQ(edit.additions, 3);
  EXPECT_EQ(edit.deletions, std::nullopt);
  EXPECT_EQ(encodeJsonText(FilePart{"a", 1, std::nullopt, std::nullopt, "r", std::nullopt}),
            R"({"name":"a","ref":"r","size":1})");
}

// The large payloads live out of line: a copy must own its own payload, a
// move must hand the payload over without copying it, and equality and the
// hash must still see the values, not the places they are kept.
TEST(MessagePart, OutOfLinePayloadsKeepValueSemantics) {
  const MessagePart tool = MessagePart::toolCall(ToolCallPart("c", "read", "Read", "", std::nullopt,
                                                              ToolCallState::running, std::nullopt, std::nullopt,
                                                              std::nullopt, std::nullopt));
  const std::vector<MessagePart> parts{
      tool,
      MessagePart::file(FilePart{"a.png", 10, "image/png", std::nullopt, "ref1", std::nullopt}),
      MessagePart::fileEdit(FileEditPart{"a.txt", FileEditPart::Status::added, {}, "x", {}, 1, {}, "c1"}),
      MessagePart::subagent(SubagentRef{"s", "S", std::nullopt, SubagentRef::NameSource::nickname}),
  };
  for (const auto& original : parts) {
    const std::string json = encodeJsonText(original);
    MessagePart copy = original;
    EXPECT_EQ(copy, original) << json;
    EXPECT_EQ(std::hash<MessagePart>{}(copy), std::hash<MessagePart>{}(original)) << json;

    // Assigning over a part of another case and over a part of the same case.
    MessagePart assigned = MessagePart::text("t");
    assigned = original;
    EXPECT_EQ(assigned, original) << json;
    assigned = tool;
    assigned = original;
    EXPECT_EQ(assigned, original) << json;

    const std::string copyJson = encodeJsonText(copy);
    MessagePart moved = std::move(copy);
    EXPECT_EQ(encodeJsonText(moved), copyJson);
    copy = original;  // a moved-from part takes a new value
    EXPECT_EQ(copy, original) << json;
  }

  MessagePart copy = tool;
  copy.asToolCall()->title = "Read again";
  EXPECT_EQ(tool.asToolCall()->title, "Read");
  EXPECT_NE(copy, tool);
  EXPECT_NE(copy.asToolCall(), tool.asToolCall());

  // Canonically equal texts inside an out-of-line payload still compare and hash alike.
  const auto named = [](const char* name) { return MessagePart::subagent(SubagentRef{"s", name, {}, {}}); };
  EXPECT_EQ(named("caf\xC3\xA9"), named("cafe\xCC\x81"));
  EXPECT_EQ(std::hash<MessagePart>{}(named("caf\xC3\xA9")), std::hash<MessagePart>{}(named("cafe\xCC\x81")));
  EXPECT_NE(named("a"), named("b"));

  const ToolCallPart* held = copy.asToolCall();
  MessagePart moved = std::move(copy);
  EXPECT_EQ(moved.asToolCall(), held);
  std::vector<MessagePart> grown;
  grown.push_back(std::move(moved));
  grown.resize(grown.capacity() + 1, MessagePart::text("x"));
  EXPECT_EQ(grown.front().asToolCall(), held);

  // Every case but the text one is held out of line, so a part stays near a text part's size.
  EXPECT_LE(sizeof(MessagePart), sizeof(TextPart) + sizeof(void*));
}

// A file edit's texts can be megabytes: a copied part shares them, while the
// JSON form stays the plain strings it always was (escapes and all), and
// texts decoded into their own buffers still compare and hash canonically.
TEST(MessagePart, FileEditTextsSharedByCopiesWithTheirJsonUnchanged) {
  const FileEditPart edit{"src/a.c", FileEditPart::Status::modified, "int a;\n\"caf\xC3\xA9\"\n", "int b;\n\t\x01\n",
                          "@@ -1 +1 @@\n-a\n+b\n", 1, 1, "c1"};
  const std::string json =
      R"({"fileEdit":{"_0":{"additions":1,"after":"int b;\n\t\u0001\n","before":"int a;\n\"caf)"
      "\xC3\xA9"
      R"(\"\n",)"
      R"("callID":"c1","deletions":1,"path":"src/a.c","status":"modified",)"
      R"("unifiedPatch":"@@ -1 +1 @@\n-a\n+b\n"}}})";
  const MessagePart part = MessagePart::fileEdit(edit);
  EXPECT_EQ(encodeJsonText(part), json);
  const MessagePart decoded = decodeJsonText<MessagePart>(json);
  EXPECT_EQ(decoded, part);
  EXPECT_EQ(encodeJsonText(decoded), json);
  EXPECT_EQ(std::hash<MessagePart>{}(decoded), std::hash<MessagePart>{}(part));
  EXPECT_FALSE(decoded.asFileEdit()->after->sharesBufferWith(*part.asFileEdit()->after));

  const MessagePart copy = part;
  for (auto text : {&FileEditPart::before, &FileEditPart::after, &FileEditPart::unifiedPatch}) {
    EXPECT_TRUE((copy.asFileEdit()->*text)->sharesBufferWith(*(part.asFileEdit()->*text)));
  }
  FileEditPart changed = *part.asFileEdit();
  changed.after = "int c;\n";
  EXPECT_EQ(part.asFileEdit()->after, "int b;\n\t\x01\n");
  EXPECT_NE(MessagePart::fileEdit(changed), part);

  FileEditPart composed = edit;
  composed.before = "int a;\n\"cafe\xCC\x81\"\n";
  EXPECT_EQ(composed, edit);
  EXPECT_EQ(std::hash<FileEditPart>{}(composed), std::hash<FileEditPart>{}(edit));
  composed.unifiedPatch.reset();
  EXPECT_NE(composed, edit);
}

TEST(TextDelta, FormsAndEffect) {
  EXPECT_FALSE(TextDelta::append("x") == TextDelta::replace("x"));
  EXPECT_EQ(encodeJsonText(TextDelta::append("x")), R"({"append":{"_0":"x"}})");
  EXPECT_EQ(decodeJsonText<TextDelta>(R"({"replace":{"_0":"y"}})"), TextDelta::replace("y"));
  EXPECT_EQ(TextDelta::append("lo").applied("hel"), "hello");
  EXPECT_EQ(TextDelta::replace("new").applied("old"), "new");
  EXPECT_THROW(decodeJsonText<TextDelta>(R"({"append":{"_0":"x"},"replace":{"_0":"y"}})"), DecodeError);
}

// A streamed part grows by appends in one buffer, so a copy taken before an
// append keeps its bytes and is known for a prefix of the grown text by its
// length alone; a replace starts a text of its own. Texts still compare and
// hash canonically.
TEST(TextDelta, AppliedToASharedTextGrowsItsBuffer) {
  MessagePart part = MessagePart::text("he");
  support::SharedText& content = part.asText()->content;
  TextDelta::append("l").applyTo(content);
  const MessagePart before = part;
  for (const char* piece : {"l", "o", ", world"}) {
    TextDelta::append(piece).applyTo(content);
    EXPECT_TRUE(content.sharesBufferWith(before.asText()->content)) << piece;
  }
  EXPECT_EQ(content, "hello, world");
  EXPECT_EQ(before.asText()->content, "hel");
  EXPECT_NE(part, before);
  EXPECT_EQ(encodeJsonText(part), R"({"text":{"_0":{"content":"hello, world","thinking":false}}})");

  TextDelta::replace("hello").applyTo(content);
  EXPECT_EQ(content, "hello");
  EXPECT_FALSE(content.sharesBufferWith(before.asText()->content));
  EXPECT_EQ(before.asText()->content, "hel");

  EXPECT_EQ(MessagePart::text("caf\xC3\xA9"), MessagePart::text("cafe\xCC\x81"));
  EXPECT_EQ(std::hash<MessagePart>{}(MessagePart::text("caf\xC3\xA9")),
            std::hash<MessagePart>{}(MessagePart::text("cafe\xCC\x81")));
  EXPECT_NE(MessagePart::text("hel"), MessagePart::text("hello"));
}

}  // namespace message_part_test
}  // namespace varn::domain
