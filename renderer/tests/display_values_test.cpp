// The small display values: the sent-image layout, the typing row and the
// scroll state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "renderer/display_message.h"
#include "renderer/scroll_state.h"
#include "renderer/typing_indicator.h"
#include "renderer/user_sent_image_layout.h"

namespace display_values_test {

using namespace varn;
using renderer::RenderNode;
using renderer::UserSentImageLayout;

// The flag decides whether a thumb counts as a sent image; with false it is an ordinary attachment
// and does not bring about a layout.
RenderNode image(std::string ref, bool inlineSquare = true) {
  renderer::FileThumbModel thumb;
  thumb.ref = std::move(ref);
  thumb.inlineSquare = inlineSquare;
  return renderer::node::FileThumb{thumb};
}
RenderNode text(std::string content, bool thinking = false) {
  return renderer::node::TextBlock{std::move(content), thinking};
}

TEST(UserSentImageLayout, StripsInlineImagesAndJoinsTheBubbleText) {
  struct Case {
    const char* name;
    domain::MessageRole role;
    std::vector<RenderNode> nodes;
    std::optional<std::vector<std::string>> refs;  // no value: no layout
    std::string text;
  };
  // In the third case the empty text adds no blank line, and the thinking text and the status line
  // are left out, so "one" and "two" join with a single line break. The last two cases give no
  // layout at all: one lacks an inline image, the other has the wrong role.
  const Case cases[] = {
      {"three images and a text", domain::MessageRole::user,
       {image("A"), text("look"), image("B"), image("C")}, std::vector<std::string>{"A", "B", "C"}, "look"},
      {"images only", domain::MessageRole::user, {image("A")}, std::vector<std::string>{"A"}, ""},
      {"two texts, an empty one and thinking", domain::MessageRole::user,
       {text("one"), text(""), image("A"), text("hidden", true), renderer::node::StatusLine{"s"}, text("two")},
       std::vector<std::string>{"A"}, "one\ntwo"},
      {"ordinary attachments only", domain::MessageRole::user, {image("A", false), text("x")}, std::nullopt, ""},
      {"an agent's images", domain::MessageRole::agent, {image("A")}, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    const auto layout = UserSentImageLayout::make(c.role, c.nodes);
    // Asserted, not expected, because the checks below dereference both optionals; a mismatch has
    // to end the test first.
    ASSERT_EQ(layout.has_value(), c.refs.has_value()) << c.name;
    if (!layout) continue;
    EXPECT_EQ(layout->storageRefs, *c.refs) << c.name;
    EXPECT_EQ(layout->fullImageRefs, *c.refs) << c.name;
    // The visual order is the reverse of the stored one: A, B, C is laid out as C, B, A, in
    // keeping with trailingFirst below.
    EXPECT_EQ(layout->visualOrder, std::vector<std::string>(c.refs->rbegin(), c.refs->rend())) << c.name;
    EXPECT_EQ(layout->text, c.text) << c.name;
    // Images without text show no bubble, so an empty string never yields an empty one.
    EXPECT_EQ(layout->showsTextBubble, !c.text.empty()) << c.name;
    EXPECT_EQ(layout->side, 80.0);
    EXPECT_EQ(layout->radius, 8.0);
    EXPECT_EQ(layout->gap, 8.0);
    EXPECT_TRUE(layout->imagesAboveText && layout->trailingFirst);
  }
}

TEST(TypingIndicatorAndScrollState, CompareEveryField) {
  using Phase = renderer::TypingIndicator::Phase;
  // Each comparison below changes one field alone, so an equality that skipped the date or the
  // phase would be caught.
  const renderer::TypingIndicator awaiting{Phase::awaitingFirstToken, support::Date{10}};
  EXPECT_NE(awaiting, (renderer::TypingIndicator{Phase::awaitingFirstToken, support::Date{11}}));
  EXPECT_NE(awaiting, (renderer::TypingIndicator{Phase::resyncing, support::Date{10}}));
  EXPECT_EQ(renderer::TypingIndicator::labelKey(Phase::awaitingFirstToken), "thinking.awaiting");
  EXPECT_EQ(renderer::TypingIndicator::labelKey(Phase::thinkingNoContent), "thinking.streaming");
  EXPECT_EQ(renderer::TypingIndicator::labelKey(Phase::resyncing), "thinking.resyncing");

  // Spells out the default of each field, so the equality below also pins what a newly made state
  // holds.
  renderer::ScrollState zeroed(renderer::ScrollState::FollowBottom{});
  zeroed.anchoredOffset = 0;
  zeroed.distanceFromBottom = 0;
  zeroed.newBelowCount = 0;
  zeroed.nearTopEdge = false;
  EXPECT_EQ(renderer::ScrollState(renderer::ScrollState::FollowBottom{}), zeroed);
  // The anchor's id takes part in the comparison, so the same kind of state with another id
  // differs.
  EXPECT_EQ(renderer::ScrollState(renderer::ScrollState::Anchored{"a"}),
            renderer::ScrollState(renderer::ScrollState::Anchored{"a"}));
  EXPECT_NE(renderer::ScrollState(renderer::ScrollState::Anchored{"a"}),
            renderer::ScrollState(renderer::ScrollState::Anchored{"b"}));
  // Here only the kind of state differs, since the remaining fields hold their defaults on both
  // sides.
  EXPECT_NE(renderer::ScrollState(renderer::ScrollState::Anchored{"a"}), zeroed);
}

}  // namespace display_values_test
