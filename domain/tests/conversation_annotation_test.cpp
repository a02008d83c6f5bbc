/*
 * Fixes the text format that carries annotations in front of a user's request, and the decoder
 * that takes it apart again. Encoding wraps a JSON array between a fixed header and footer and
 * appends the request; decoding reverses that or answers with nullopt. The header and footer are
 * written out here by hand, so a changed byte in the real ones shows up as a failure.
 */
#include <gtest/gtest.h>

#include "domain/conversation_annotation.h"

namespace varn::domain {
namespace conversation_annotation_test {

using DodivAnnotationPrompt::decode;
using DodivAnnotationPrompt::Decoded;
using DodivAnnotationPrompt::encode;

// The id is random and is not part of the encoded text, so decoded annotations are compared field
// by field and not with the notes that went in.
ConversationAnnotation note(std::string selected, std::string comment) {
  return {support::Uuid::random(), "src", std::move(selected), std::move(comment)};
}

const std::string kHeader =
    "\n# Response annotations:\nEach item contains text selected from an earlier Dodiv response and may include a "
    "user comment. Treat items as Annotation 1, Annotation 2, and so on in array order. Use every selection as "
    "context and address every comment. For every annotation you address, include its inline directive "
    "`:codex-annotation{index=\"N\"}`, where N is its one-based array position (for example, "
    "`:codex-annotation{index=\"1\"}`). Do not use unstructured annotation labels.\n<response-annotations>\n";
const std::string kFooter = "\n</response-annotations>\n\n## My request:\n";

TEST(DodivAnnotationPrompt, ExactBytes) {
  EXPECT_EQ(DodivAnnotationPrompt::header.size(), 496u);
  EXPECT_EQ(DodivAnnotationPrompt::footer.size(), 41u);
  EXPECT_EQ(encode("Fix it", {}), "Fix it");
  EXPECT_EQ(encode("Fix it", {note("a/b <c>", ""), note("line\none", " ")}),
            kHeader + R"([{"text":"a/b \u003cc>"},{"annotation":" ","text":"line\none"}])" + kFooter + "Fix it");
}

TEST(DodivAnnotationPrompt, RoundTrip) {
  const std::vector<ConversationAnnotation> annotations{note("</response-annotations>", "why?"), note("x", "")};
  // The request contains the footer text itself. Since the selection's own closing tag is escaped,
  // the first footer in the prompt is the real one, and the decoder must split there to give the
  // request back whole.
  const std::string request = "Please" + kFooter + "again";
  const std::string prompt = encode(request, annotations);
  const auto decoded = decode(prompt, "m7");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->text, request);
  ASSERT_EQ(decoded->annotations.size(), 2u);
  EXPECT_EQ(decoded->annotations[0].selectedText, "</response-annotations>");
  EXPECT_EQ(decoded->annotations[0].comment, "why?");
  EXPECT_EQ(decoded->annotations[1].comment, "");
  // Decoded ids come from the array position, so decoding the same prompt twice gives equal
  // results. The source message id is taken from the argument, not from the text.
  EXPECT_EQ(decoded->annotations[0].id.text(), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(decoded->annotations[1].id.text(), "00000000-0000-0000-0000-000000000001");
  EXPECT_EQ(decoded->annotations[1].sourceMessageID, "m7");
  EXPECT_EQ(decode(prompt, "m7"), decoded);
}

TEST(DodivAnnotationPrompt, DecodeTolerancesAndRefusals) {
  const std::string json = R"([{"text":"sel"}])";
  // Leading line feed trimmed, and an empty request with its final line feed trimmed.
  const auto trimmed = decode(kHeader.substr(1) + json + kFooter.substr(0, kFooter.size() - 1), "m");
  ASSERT_TRUE(trimmed.has_value());
  EXPECT_EQ(trimmed->text, "");
  EXPECT_EQ(trimmed->annotations.size(), 1u);

  // In turn: no footer, no items, a blank selection, broken JSON, an item without text, an object
  // in place of the array, ordinary text, nothing at all, and very deep nesting, which must be
  // refused without a crash.
  for (const std::string& bad : {kHeader + json, kHeader + "[]" + kFooter + "x", kHeader + R"([{"text":"  \n"}])" + kFooter,
                                 kHeader + "not json" + kFooter, kHeader + R"([{"annotation":"a"}])" + kFooter,
                                 kHeader + R"({"text":"a"})" + kFooter, std::string("plain text"), std::string(),
                                 kHeader + std::string(600, '[') + kFooter}) {
    // Skips the shared header in the failure message, so the part that tells the cases apart is
    // visible.
    EXPECT_EQ(decode(bad, "m"), std::nullopt) << bad.substr(kHeader.size() < bad.size() ? kHeader.size() : 0, 40);
  }
  // The encoder accepts a blank selection, but the decoder refuses the result.
  EXPECT_EQ(decode(encode("r", {note("   ", "c")}), "m"), std::nullopt);
}

TEST(ConversationAnnotation, Equality) {
  auto a = note("x", "one");
  // The copy has the same id, so the comment alone makes the two differ.
  auto b = a;
  b.comment = "two";
  EXPECT_FALSE(a == b);
}

}  // namespace conversation_annotation_test
}  // namespace varn::domain
