// The question card and the diff viewer sheet drawn by the views host as a
// user meets them: the inline reply's row and its quiet skip, the receipt of
// an answered card; and the accessibility settings the desktop has no switch
// for, as the host's flags set them (--increase-contrast,
// --differentiate-without-colour), compared with the same screens drawn
// without.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/json_codec.h"
#include "ui/testing/tests/shared_views_host.h"

namespace views_host_card_sheet_render_test {

using varn::support::Json;
using views_host_test::Drawn;
using views_host_test::draw;

std::vector<Json> shown(const Json& elements, const std::string& name) {
  std::vector<Json> out;
  for (const Json& element : elements) {
    if (element.at("objectName").get<std::string>() == name && element.at("visible").get<bool>() &&
        element.at("width").get<double>() > 0) {
      out.push_back(element);
    }
  }
  return out;
}

double number(const Json& element, const char* key) { return element.at(key).get<double>(); }

// The flags of a light or a dark drawing, and its name's ending.
QStringList flagsOf(bool dark) { return dark ? QStringList{"--reduce-motion", "--dark"} : QStringList{"--reduce-motion"}; }
std::string lookOf(bool dark) { return dark ? "_dark" : "_light"; }

QColor pixelAt(const QImage& image, double x, double y) {
  const double scale = image.devicePixelRatio();
  return image.pixelColor(static_cast<int>(x * scale), static_cast<int>(y * scale));
}

// Without colour, an added line reads "+ " before its text and a removed one
// "- ": those code rows' texts grow by two characters, the others stay.
TEST(ViewsHostSettings, WithoutColourTheDiffViewersChangedLinesCarryTheirMarks) {
  for (const bool dark : {false, true}) {
    const QStringList flags = flagsOf(dark);
    const std::string look = lookOf(dark);
    const Drawn plain = draw("diff-viewer", "settings_diff_viewer" + look, flags, 560, 760);
    const Drawn marked = draw("diff-viewer", "settings_diff_viewer_without_colour" + look,
                              flags + QStringList{"--differentiate-without-colour"}, 560, 760);
    const auto before = shown(plain.elements, "diff-viewer.code");
    const auto after = shown(marked.elements, "diff-viewer.code");
    ASSERT_GE(before.size(), 4u);
    ASSERT_EQ(after.size(), before.size());
    int grown = 0;
    int same = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
      const double growth = number(after[i], "width") - number(before[i], "width");
      EXPECT_GE(growth, -0.5) << i;
      if (growth > 8) ++grown;
      if (std::abs(growth) <= 0.5) ++same;
    }
    EXPECT_GT(grown, 0) << look;  // the added and removed lines
    EXPECT_GT(same, 0) << look;   // the context lines
  }
}

// The segment switch's track: in the dark its own opaque grey under the
// standard contrast, the embedded fill under increased contrast.
TEST(ViewsHostSettings, TheDiffViewersSegmentTrackFollowsTheContrast) {
  const QStringList flags{"--reduce-motion", "--dark"};
  const Drawn standard = draw("diff-viewer", "settings_segments_dark", flags, 560, 760);
  const Drawn increased = draw("diff-viewer", "settings_segments_dark_increased_contrast",
                               flags + QStringList{"--increase-contrast"}, 560, 760);
  const auto track = shown(standard.elements, "diff-viewer.segment-track");
  ASSERT_EQ(track.size(), 1u);
  ASSERT_EQ(shown(increased.elements, "diff-viewer.segment-track").size(), 1u);
  // The right half's middle: the track alone, the thumb on the left segment.
  const double x = number(track[0], "x") + number(track[0], "width") * 0.75;
  const double y = number(track[0], "y") + number(track[0], "height") / 2;
  EXPECT_EQ(pixelAt(standard.image, x, y), QColor(50, 49, 55));
  EXPECT_NE(pixelAt(increased.image, x, y), QColor(50, 49, 55));
}

Json one(const Json& elements, const std::string& name) {
  const auto found = shown(elements, name);
  EXPECT_EQ(found.size(), 1u) << name;
  return found.empty() ? Json::object({{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}}) : found.front();
}

double middle(const Json& element) { return number(element, "y") + number(element, "height") / 2; }

// A single-choice question that takes its own answer: the pencil, the field
// and the skip stand in one row, the skip a 44-point target at its end.
TEST(ViewsHostQuestionCard, AnInlineReplyHoldsItsPencilFieldAndSkipInOneRow) {
  for (const bool dark : {false, true}) {
    const Drawn drawn = draw("question", "question_inline" + lookOf(dark), flagsOf(dark), 520, 640);
    const Json pencil = one(drawn.elements, "permission.question.pencil");
    const Json field = one(drawn.elements, "permission.question.custom");
    const Json skip = one(drawn.elements, "permission.question.skip");
    EXPECT_EQ(number(pencil, "height"), 44);
    EXPECT_LE(number(pencil, "x") + number(pencil, "width"), number(field, "x") + 0.5);
    EXPECT_GE(number(skip, "x"), number(field, "x") + number(field, "width"));
    EXPECT_EQ(number(skip, "height"), 44);
    EXPECT_NEAR(middle(skip), middle(field), number(field, "height") / 2);
    EXPECT_NEAR(middle(pencil), middle(field), number(field, "height") / 2);
    // The capsule: 36 points inside the target.
    const Json capsule = one(drawn.elements, "permission.question.skip-capsule");
    EXPECT_EQ(number(capsule, "height"), 36);
    EXPECT_NEAR(middle(capsule), middle(skip), 0.5);
  }
}

// The skip's outline is faint under the standard contrast and clear under
// an increased one: the capsule's left end stands out from the card more.
TEST(ViewsHostQuestionCard, TheSkipsOutlineShowsUnderIncreasedContrast) {
  for (const bool dark : {false, true}) {
    const QStringList flags = flagsOf(dark);
    const std::string look = lookOf(dark);
    const Drawn standard = draw("question", "question_skip" + look, flags, 520, 640);
    const Drawn increased =
        draw("question", "question_skip_increased_contrast" + look, flags + QStringList{"--increase-contrast"}, 520, 640);
    const auto contrast = [](const Drawn& drawn) {
      const Json capsule = one(drawn.elements, "permission.question.skip-capsule");
      // The ground just outside the capsule against its outline, along its left end.
      int most = 0;
      for (double dx = 0; dx <= 2; dx += 0.5) {
        const QColor ground = pixelAt(drawn.image, number(capsule, "x") - 3, middle(capsule));
        const QColor edge = pixelAt(drawn.image, number(capsule, "x") + dx, middle(capsule));
        most = std::max(most, std::abs(ground.lightness() - edge.lightness()));
      }
      return most;
    };
    EXPECT_GE(contrast(increased), contrast(standard) + 20) << look;
  }
}

// A card whose answer the host took: its receipt under the options, the
// pager still there.
TEST(ViewsHostQuestionCard, AnAnsweredCardShowsItsReceipt) {
  for (const bool dark : {false, true}) {
    const Drawn drawn = draw("question-answered", "question_answered" + lookOf(dark), flagsOf(dark), 520, 640);
    const Json receipt = one(drawn.elements, "permission.question.receipt");
    const Json option = one(drawn.elements, "permission.question.option.1");
    EXPECT_GT(number(receipt, "y"), number(option, "y") + number(option, "height") - 0.5);
    EXPECT_GT(number(receipt, "width"), 40);
    one(drawn.elements, "permission.question.progress");
  }
}

}  // namespace views_host_card_sheet_render_test
