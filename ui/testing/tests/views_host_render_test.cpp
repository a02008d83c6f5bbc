// The views host's screens drawn under Xvfb by the software scene graph, as
// the program itself draws them: light, dark, and dark with reduced motion.
// Each grab is kept as a PNG in the build folder (VARN_RENDER_DIR) and
// checked: not blank, and the named elements of the screen present at
// plausible places. One host draws them all, one after another.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QRect>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/json_codec.h"
#include "ui/testing/tests/shared_views_host.h"
#include "ui/testing/tests/luminance_spread.h"

namespace views_host_render_test {

using varn::support::Json;

using views_host_test::Drawn;
using views_host_test::draw;

// Not blank: many colours, and a good share of pixels that differ from the corner.
void expectDrawn(const QImage& image, int width, int height) {
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width() / image.devicePixelRatio(), width);
  EXPECT_EQ(image.height() / image.devicePixelRatio(), height);
  std::set<QRgb> colours;
  const QRgb corner = image.pixel(0, 0);
  int differing = 0;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      const QRgb pixel = image.pixel(x, y);
      colours.insert(pixel);
      if (pixel != corner) ++differing;
    }
  }
  EXPECT_GT(colours.size(), 30u);
  EXPECT_GT(differing, image.width() * image.height() / 4 / 50);
}

std::vector<Json> named(const Json& elements, const std::string& name) {
  std::vector<Json> out;
  for (const Json& element : elements) {
    if (element.at("objectName").get<std::string>() == name) out.push_back(element);
  }
  return out;
}

double number(const Json& element, const char* key) { return element.at(key).get<double>(); }

// Some pixels inside the rectangle differ from its first one: it draws something.
bool drawsInside(const QImage& image, const Json& element) {
  const double scale = image.devicePixelRatio();
  const int x0 = static_cast<int>(number(element, "x") * scale);
  const int y0 = static_cast<int>(number(element, "y") * scale);
  const int x1 = std::min(image.width(), static_cast<int>((number(element, "x") + number(element, "width")) * scale));
  const int y1 = std::min(image.height(), static_cast<int>((number(element, "y") + number(element, "height")) * scale));
  if (x0 < 0 || y0 < 0 || x0 >= x1 || y0 >= y1) return false;
  const QRgb first = image.pixel(x0, y0);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      if (image.pixel(x, y) != first) return true;
    }
  }
  return false;
}

void checkCodeScreen(const QStringList& flags, const std::string& name) {
  const Drawn drawn = draw("code", name, flags, 720, 900);
  expectDrawn(drawn.image, 720, 900);
  const auto cards = named(drawn.elements, "code-block");
  const auto copies = named(drawn.elements, "code-block.copy");
  ASSERT_GE(cards.size(), 2u);
  ASSERT_EQ(copies.size(), cards.size());
  // The first card's copy control: 44 points square, inside the card's
  // header at its trailing edge, and drawing its glyph.
  const Json& card = cards.front();
  const Json& copy = copies.front();
  EXPECT_EQ(number(copy, "width"), 44);
  EXPECT_EQ(number(copy, "height"), 44);
  EXPECT_GT(number(copy, "x"), number(card, "x") + number(card, "width") / 2);
  EXPECT_LE(number(copy, "x") + number(copy, "width"), number(card, "x") + number(card, "width"));
  EXPECT_GE(number(copy, "y"), number(card, "y") - 22);
  EXPECT_LT(number(copy, "y"), number(card, "y") + 44);
  EXPECT_TRUE(copy.at("visible").get<bool>());
  EXPECT_TRUE(drawsInside(drawn.image, copy));
  const auto titles = named(drawn.elements, "code-block.language");
  ASSERT_FALSE(titles.empty());
  EXPECT_TRUE(drawsInside(drawn.image, titles.front()));
  ASSERT_FALSE(named(drawn.elements, "code-block.scroll").empty());
  EXPECT_TRUE(drawsInside(drawn.image, named(drawn.elements, "code-block.scroll").front()));
}

// The prose screen: the settled replies drawn by the blocks, with their
// code cards and tables among them.
void checkProseScreen(const QStringList& flags, const std::string& name) {
  const Drawn drawn = draw("prose", name, flags, 800, 1600);
  expectDrawn(drawn.image, 800, 1600);
  const auto views = named(drawn.elements, "markdown.text");
  const auto blocks = named(drawn.elements, "markdown.blocks");
  ASSERT_GE(views.size(), 3u);
  ASSERT_EQ(blocks.size(), views.size());
  EXPECT_TRUE(drawsInside(drawn.image, blocks.front()));
  EXPECT_GT(number(blocks.front(), "height"), 200);
  // The first reply's code card, with its copy control, and its table.
  const auto copies = named(drawn.elements, "code-block.copy");
  ASSERT_FALSE(copies.empty());
  EXPECT_TRUE(drawsInside(drawn.image, copies.front()));
  ASSERT_FALSE(named(drawn.elements, "markdown.table").empty());
  EXPECT_TRUE(drawsInside(drawn.image, named(drawn.elements, "markdown.table").front()));
  // The folded context of the last reply: a collapsed section.
  const auto folds = named(drawn.elements, "fixture.contextfold.disclosure");
  ASSERT_EQ(folds.size(), 1u);
  const auto contents = named(drawn.elements, "fixture.contextfold.content");
  ASSERT_EQ(contents.size(), 1u);
  EXPECT_FALSE(contents.front().at("visible").get<bool>());
}

// The table screen: a table that fits, shown as it is (it makes no scroll
// view), and a wide one that scrolls.
void checkTableScreen(const QStringList& flags, const std::string& name) {
  const Drawn drawn = draw("table", name, flags, 800, 900);
  expectDrawn(drawn.image, 800, 900);
  const auto tables = named(drawn.elements, "markdown.table");
  const auto scrolls = named(drawn.elements, "markdown.table.scroll");
  ASSERT_EQ(tables.size(), 2u);
  ASSERT_EQ(scrolls.size(), 1u);
  EXPECT_TRUE(scrolls[0].at("visible").get<bool>());
  // The one scroll view is the wide table's.
  EXPECT_GE(number(scrolls[0], "y"), number(tables[1], "y"));
  EXPECT_LE(number(scrolls[0], "y") + number(scrolls[0], "height"), number(tables[1], "y") + number(tables[1], "height"));
  EXPECT_TRUE(drawsInside(drawn.image, tables[0]));
  EXPECT_TRUE(drawsInside(drawn.image, scrolls[0]));
  EXPECT_GT(number(tables[0], "height"), 100);
}

// The timeline's chrome over its rows: the backdrop along the whole bottom
// edge, fading in (its top row lighter than its bottom row drawn over the
// same kind of background), the jump button 34 points round above it, and
// the edit label's pencil drawn.
void checkTimelineChrome(const QStringList& flags, const std::string& name) {
  const Drawn drawn = draw("timeline-chrome", name, flags, 600, 700);
  expectDrawn(drawn.image, 600, 700);
  const auto backdrops = named(drawn.elements, "timeline.bottom-backdrop");
  ASSERT_EQ(backdrops.size(), 1u);
  const Json& backdrop = backdrops.front();
  EXPECT_EQ(number(backdrop, "x"), 0);
  EXPECT_EQ(number(backdrop, "width"), 600);
  EXPECT_EQ(number(backdrop, "y") + number(backdrop, "height"), 700);
  // Over the band of one colour the material fades in: its top row shows the
  // band, its bottom row is covered the most.
  const double scale = drawn.image.devicePixelRatio();
  const QColor top = drawn.image.pixelColor(static_cast<int>(8 * scale), static_cast<int>((number(backdrop, "y") + 1) * scale));
  const QColor bottom = drawn.image.pixelColor(static_cast<int>(8 * scale), drawn.image.height() - 1);
  const QColor band("#3366cc");
  const auto distance = [](const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
  };
  EXPECT_LE(distance(top, band), 3);
  EXPECT_GT(distance(bottom, band), 20);
  const auto buttons = named(drawn.elements, "timeline.jump-to-bottom");
  ASSERT_EQ(buttons.size(), 1u);
  const Json& button = buttons.front();
  EXPECT_EQ(number(button, "width"), 34);
  EXPECT_EQ(number(button, "height"), 34);
  EXPECT_NEAR(number(button, "x") + 17, 300, 1);
  EXPECT_GT(number(button, "y"), number(backdrop, "y"));
  EXPECT_TRUE(button.at("visible").get<bool>());
  EXPECT_TRUE(drawsInside(drawn.image, button));
  const auto pencils = named(drawn.elements, "label.edit-pencil");
  ASSERT_EQ(pencils.size(), 1u);
  EXPECT_TRUE(drawsInside(drawn.image, pencils.front()));
}

TEST(ViewsHostRender, TimelineChromeLight) { checkTimelineChrome({}, "timeline_chrome_light"); }
TEST(ViewsHostRender, TimelineChromeDark) { checkTimelineChrome({"--dark"}, "timeline_chrome_dark"); }
TEST(ViewsHostRender, TimelineChromeDarkReduceMotion) {
  checkTimelineChrome({"--dark", "--reduce-motion"}, "timeline_chrome_dark_reduce_motion");
}

TEST(ViewsHostRender, CodeLight) { checkCodeScreen({}, "code_light"); }
TEST(ViewsHostRender, CodeDark) { checkCodeScreen({"--dark"}, "code_dark"); }
TEST(ViewsHostRender, CodeDarkReduceMotion) { checkCodeScreen({"--dark", "--reduce-motion"}, "code_dark_reduce_motion"); }
TEST(ViewsHostRender, ProseLight) { checkProseScreen({}, "prose_light"); }
TEST(ViewsHostRender, ProseDark) { checkProseScreen({"--dark"}, "prose_dark"); }
TEST(ViewsHostRender, ProseDarkReduceMotion) { checkProseScreen({"--dark", "--reduce-motion"}, "prose_dark_reduce_motion"); }
TEST(ViewsHostRender, TableLight) { checkTableScreen({}, "table_light"); }
TEST(ViewsHostRender, TableDark) { checkTableScreen({"--dark"}, "table_dark"); }
TEST(ViewsHostRender, TableDarkReduceMotion) { checkTableScreen({"--dark", "--reduce-motion"}, "table_dark_reduce_motion"); }

// The screens whose views draw from view models the host built over its
// fixtures, and the controls each must show.
struct ModelScreen {
  const char* screen;
  int width;
  int height;
  std::vector<std::string> shown;     // objectNames, each visible and drawing
  std::vector<std::string> readable;  // text fields whose text (or placeholder) stands out from their ground
};

// The spread of luminance inside the element's rectangle.
int luminanceSpread(const QImage& image, const Json& element) {
  return views_host_test::luminanceSpread(
      image, QRectF(number(element, "x"), number(element, "y"), number(element, "width"), number(element, "height")));
}

const ModelScreen kModelScreens[] = {
    {"composer", 600, 500,
     {"fixture.composer.panel", "fixture.composer.input", "fixture.composer.create", "fixture.composer.dictation"},
     {"fixture.composer.input"}},
    {"composer-focused", 600, 500,
     {"fixture.composer.panel", "fixture.composer.input", "fixture.composer.create", "fixture.composer.send"}, {}},
    {"composer-attachments", 600, 600,
     {"fixture.composer.attachments", "fixture.composer.attachment-tile", "attachment.cell.placeholder",
      "fixture.composer.remove-attachment.attachment-notes", "fixture.composer.retry-attachment.attachment-notes",
      "fixture.composer.input"},
     {}},
    {"composer-plus", 600, 600,
     {"fixture.composer.plus-popover", "fixture.composer.pick-image", "fixture.composer.pick-file",
      "fixture.composer.plan.menu", "fixture.composer.pick-skill", "fixture.composer.create"},
     {}},
    {"composer-effort", 600, 600,
     {"fixture.composer.effort.sheet", "fixture.composer.effort.surface", "fixture.composer.effort.title",
      "fixture.composer.effort.track", "fixture.composer.effort.stop.low", "fixture.composer.effort.stop.high"},
     {}},
    {"composer-approval", 600, 600,
     {"fixture.composer.approval.sheet", "fixture.composer.approval.mode.ask",
      "fixture.composer.approval.mode.danger-full-access", "fixture.composer.approval"},
     {}},
    {"composer-settings", 600, 640,
     {"composer.draft-settings", "composer.draft-settings.close", "composer.draft-settings.model",
      "composer.draft-settings.thinking", "composer.draft-settings.speed"},
     {}},
    {"composer-feedback", 600, 600,
     {"fixture.composer.model-feedback", "fixture.composer.effort", "fixture.composer.speed", "fixture.composer.input",
      "composer.model-context", "composer.model-context.name", "composer.model-context.pending",
      "composer.model-context.ring", "composer.model-context.percent"},
     {}},
    {"composer-skills", 600, 600, {"composer.skill-suggestions", "composer.skill-retry", "fixture.composer.input"}, {}},
    {"composer-skill-picker", 600, 640,
     {"fixture.skill.sheet.title", "fixture.skill.selector", "fixture.skill.search", "fixture.skill.entry.deploy",
      "fixture.skill.entry.release-notes", "fixture.skill.entry.triage", "fixture.skill.hint"},
     {"fixture.skill.search"}},
    {"composer-details", 600, 640,
     {"composer.model-details.title", "composer.model-details.name", "composer.model-details.pick",
      "composer.model-details.feedback.0", "composer.model-details.used", "composer.model-details.used-bar",
      "composer.model-details.usage.2", "composer.model-details.effort"},
     {}},
    {"composer-effort-drag", 600, 600,
     {"fixture.owner.effort-track", "fixture.composer.effort.drag", "fixture.composer.effort", "fixture.composer.input"},
     {}},
    {"composer-fullscreen", 600, 600,
     {"fixture.composer.panel", "fixture.composer.surface", "fixture.composer.input", "fixture.composer.create",
      "fixture.composer.send"},
     {"fixture.composer.input"}},
    {"diff", 640, 900, {"diff.header", "diff.listing", "timeline.file-created", "diff.created-text",
                        "conversation.diff-chip", "code-lang-icon.picture"}, {}},
    {"diff-viewer", 560, 760, {"diff-viewer.title", "diff-viewer.modified", "diff-viewer.all-files",
                               "diff-viewer.file-card", "diff-viewer.hunk", "diff-viewer.line-number",
                               "diff-viewer.patch-scroll", "code-lang-icon.picture", "code-lang-icon.symbol"}, {}},
    {"workspace-files", 560, 760, {"diff-viewer.title", "diff-viewer.workspace-file", "diff-viewer.workspace-search"},
     {"diff-viewer.workspace-search"}},
    {"turn-changes", 520, 320, {"conversation.turn-changes", "conversation.final-turn-diff",
                                "conversation.turn-diff-file", "conversation.turn-diff-more-files"}, {}},
    {"permission", 520, 720, {"permission.card", "permission.command-preview", "permission.action.allow",
                              "permission.action.always", "permission.action.deny"}, {}},
    {"question", 520, 640, {"permission.question.card", "permission.question.progress",
                            "permission.question.previous", "permission.question.next",
                            "permission.question.option.0", "permission.question.option.1",
                            "permission.question.custom", "permission.question.skip"},
     {"permission.question.custom"}},
    {"needs-you", 480, 420, {"needs-you.card.current", "needs-you.card.next"}, {}},
    {"pending-queue", 520, 620, {"fixture.pending-queue.retry.queued-failed", "fixture.pending-queue.retry.queued-sending",
                                 "fixture.pending-queue.attachment.attachment-photo", "attachment.cell.image",
                                 "fixture.pending-queue.more.queued-first", "fixture.pending-queue.handle.queued-first"},
     {}},
    {"queue-drawer", 520, 620, {"conversation.queue-drawer", "conversation.queue-drawer.grabber",
                                "conversation.queue-drawer.list"}, {}},
    {"image-viewer", 560, 520, {"image-viewer.title", "fixture.image-viewer.image", "image-viewer.close"}, {}},
    {"image-viewer-missing", 560, 520, {"image-viewer.missing.title", "image-viewer.missing.message"}, {}},
    {"annotation-sheet", 520, 560, {"composer.annotation.row", "composer.annotation.close"}, {}},
    {"annotation-sheet-editing", 520, 560, {"composer.annotation.comment", "composer.annotation.save"},
     {"composer.annotation.comment"}},
    {"new-thread", 520, 760, {"new-thread.title", "new-thread.host", "fixture.composer.input"}, {}},
    {"new-thread-configured", 520, 760, {"new-thread.host", "new-thread.mode", "new-thread.branch", "new-thread.model",
                                         "newThread.selector.approval", "new-thread.send"}, {}},
    {"new-thread-agents-loading", 520, 760, {"new-thread.selector-list", "new-thread.provider-placeholders",
                                             "new-thread.provider-skeleton"}, {}},
    // Short enough that the model row shows only once the form scrolled to it.
    {"new-thread-agent-missing", 520, 320, {"new-thread.model", "new-thread.validation-chip-selectAgent",
                                            "fixture.composer.input"}, {}},
    {"new-thread-branch-panel", 520, 760, {"new-thread.branch", "new-thread.selector-list",
                                           "new-thread.selector-option-main", "new-thread.selector-option-release",
                                           "new-thread.selector-option-refs/remotes/origin/main",
                                           "new-thread.branch.search", "new-thread.branch.create"}, {}},
    {"new-thread-picker", 520, 760, {"new-thread.environment.list", "new-thread.selector-option-studio|m1",
                                     "new-thread.selector-option-varn", "new-thread.environment.apply",
                                     "new-thread.environment.cancel"}, {}},
    {"new-thread-project-creation", 520, 760, {"new-thread.environment.list", "new-thread.empty-project",
                                               "new-thread.create-project"}, {}},
    {"new-thread-creating", 520, 760, {"new-thread.environment", "new-thread.environment.stage-0",
                                       "new-thread.environment.stage-1", "new-thread.environment.stage-2"}, {}},
    {"new-thread-project-sheet", 520, 760, {"new-thread.project-name", "new-thread.project-path",
                                            "new-thread.create-project.submit"}, {"new-thread.project-name"}},
    {"new-thread-fullscreen", 520, 760, {"new-thread.title", "new-thread.composer", "fixture.composer.input"},
     {"fixture.composer.input"}},
    {"new-thread-failed", 520, 760, {"new-thread.review-chip", "new-thread.failure-area", "new-thread.failure-retry",
                                     "new-thread.send"}, {}},
    {"new-thread-host", 520, 760, {"new-thread.title", "new-thread.host", "fixture.composer.input"}, {}},
    {"timeline", 600, 800, {"conversation.timeline", "message-timeline-m200", "message-timeline-m199"}, {}},
    {"message-rows", 560, 900, {"message-msg-photos", "message.sent-images", "message.user-bubble",
                                "message.unknown-images", "message.resend-unknown", "message-msg-annotated",
                                "message.annotation.open"}, {}},
    {"transcript-cards", 520, 620, {"conversation.title", "conversation.context", "conversation.more",
                                    "progress-steps.collapsed", "fixture.usage.wide", "usage.context-bar",
                                    "fixture.usage.narrow", "blocked-status-pill", "timeline.day-separator",
                                    "fixture.tag.review", "suggestion-chip.prompt-1", "suggestion-chip.prompt-3"},
     {}},
    {"message-citations", 560, 700, {"message-msg-annotated", "message-msg-cited", "markdown.text",
                                      "message.annotation.inline-preview", "message.annotation.inline-excerpt",
                                      "message.annotation.inline-comment"}, {}},
    {"message-long", 560, 1300, {"message-msg-long", "message.user-bubble", "message.user-read-full"}, {}},
    {"message-cards", 600, 1300, {"message-msg-work", "timeline.step.step-tests", "fixture.thinking.content",
                                  "message-msg-thought", "fixture.thinking.toggle", "fixture.thinking.body",
                                  "fixture.tool-call.toggle", "fixture.tool-call.shell-command",
                                  "fixture.tool-call.shell-output", "diff-viewer.hunk", "task-progress.toggle",
                                  "file-edits.toggle", "message.system-error", "markdown.text", "message-msg-files", "attachment.cell.image",
                                  "attachment.cell.placeholder"}, {}},
    {"plan", 520, 960, {"plan.card", "plan.card.body", "plan.card.copy", "plan.card.close",
                        "conversation.plan-execute-sheet", "conversation.plan-note", "conversation.plan-confirm",
                        "conversation.plan-skip-send", "plan.reader.document", "plan.reader.copy",
                        "plan.reader.close"},
     {"conversation.plan-note"}},
    {"home", 900, 760, {"home.search", "home.host.host-1", "home.host.host-1.state", "home.host.host-2",
                        "fixture.home.pinned-header", "home.thread.agent-plan", "home.thread.agent-permissions",
                        "fixture.home.projects-header", "home.project.0", "home.project-new-thread.0",
                        "home.project.1", "home.thread.agent-prose", "home.thread.agent-changes",
                        "fixture.home.overview", "overview-agent-plan",
                        "fixture.home.settings-tile", "fixture.home.live-dot"}, {}},
    {"conversation", 560, 820, {"conversation.title", "conversation.context", "conversation.more",
                                "conversation.timeline", "message-agent-permissions-m1", "message-agent-permissions-m2",
                                "permission.question.record", "needs-you.card.current", "needs-you.card.next",
                                "attention.card", "attention.card.header", "fixture.composer.panel",
                                "fixture.composer.input"}, {}},
    {"timeline-subagents", 600, 800, {"conversation.timeline", "subagent.disclosure", "subagent.disclosure.created",
                                      "subagent.disclosure.completed", "subagent.name.created.sub-ada",
                                      "subagent.chevron.created"}, {}},
    {"subagent-chip", 400, 200, {"conversation.subagents"}, {}},
    {"subagent-picker", 520, 300, {"subagent.close", "subagent.parent", "subagent.row.sub-ada", "subagent.row.sub-bo",
                                   "subagent.row.sub-cy"}, {}},
    {"subagent-transcript", 520, 720, {"subagent.back", "subagent.transcript", "message-ada-1", "message-ada-2"}, {}},
};

// The home list's rows and headers where their layout puts them: a pinned
// row has no status column, an unpinned one keeps its 24-point column even
// without a dot, the running slot holds its 14 points, the compose button of
// a project header is 44 points square at the trailing edge, and an unread
// row shows its dot.
class ViewsHostHome : public ::testing::TestWithParam<bool> {};

TEST_P(ViewsHostHome, PlacesRowsAndHeaders) {
  const bool dark = GetParam();
  QStringList flags{"--reduce-motion"};
  if (dark) flags << "--dark";
  const Drawn drawn = draw("home", dark ? "home_rows_dark" : "home_rows_light", flags, 900, 760);
  expectDrawn(drawn.image, 900, 760);
  const auto one = [&](const std::string& name) {
    const auto found = named(drawn.elements, name);
    EXPECT_EQ(found.size(), 1u) << name;
    return found.empty() ? Json::object({{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}}) : found.front();
  };
  const Json pinnedHeader = one("fixture.home.pinned-header");
  const Json projectsHeader = one("fixture.home.projects-header");
  const Json pinned = one("home.thread.agent-plan");
  const Json unpinned = one("home.thread.agent-prose");
  EXPECT_GT(number(pinned, "y"), number(pinnedHeader, "y"));
  EXPECT_LT(number(pinned, "y"), number(projectsHeader, "y"));
  EXPECT_GT(number(unpinned, "y"), number(projectsHeader, "y"));
  EXPECT_NEAR(number(pinned, "height"), 154.0 / 3, 0.5);
  EXPECT_GE(number(pinnedHeader, "height"), 44);

  // Status columns: one per unpinned row (five in two projects), 24 points.
  const auto columns = named(drawn.elements, "home.row.status-column");
  int shownColumns = 0;
  for (const Json& column : columns) {
    if (!column.at("visible").get<bool>()) continue;
    ++shownColumns;
    EXPECT_EQ(number(column, "width"), 24);
    EXPECT_GT(number(column, "y"), number(projectsHeader, "y"));
  }
  EXPECT_EQ(shownColumns, 5);
  for (const Json& slot : named(drawn.elements, "home.row.running-slot")) {
    EXPECT_EQ(number(slot, "width"), 14);
    EXPECT_EQ(number(slot, "height"), 14);
  }
  // The fixture marks one thread unread: one dot shows.
  int unread = 0;
  for (const Json& dot : named(drawn.elements, "home.row.unread-dot")) unread += dot.at("visible").get<bool>();
  EXPECT_EQ(unread, 1);

  const Json toggle = one("home.project.0");
  const Json compose = one("home.project-new-thread.0");
  EXPECT_EQ(number(compose, "width"), 44);
  EXPECT_EQ(number(compose, "height"), 44);
  EXPECT_GE(number(compose, "x"), number(toggle, "x") + number(toggle, "width") - 1);
  EXPECT_NEAR(number(compose, "y") + 22, number(toggle, "y") + number(toggle, "height") / 2, 1);
  EXPECT_TRUE(drawsInside(drawn.image, compose));

  // The host strip's buttons at least 44 points high, side by side.
  const Json first = one("home.host.host-1");
  const Json second = one("home.host.host-2");
  EXPECT_GE(number(first, "height"), 44);
  EXPECT_GE(number(second, "x"), number(first, "x") + number(first, "width") + 8 - 0.5);
  const Json dot = one("home.host.host-1.state");
  EXPECT_EQ(number(dot, "width"), 5.5);
  // The settings tile: 29 points square at the default text size.
  const Json tile = one("fixture.home.settings-tile");
  EXPECT_EQ(number(tile, "width"), 29);
  EXPECT_EQ(number(tile, "height"), 29);
  // The strip 12 points under the top, its first button 16 from the leading
  // edge; the search 16 under the strip's 50 points, 20 from either side.
  EXPECT_NEAR(number(first, "x"), 16, 0.5);
  const Json search = one("home.search");
  EXPECT_NEAR(number(search, "x"), 20, 0.5);
  EXPECT_NEAR(number(search, "width"), 900 - 2 * 20, 0.5);
  EXPECT_NEAR(number(search, "y"), 12 + 50 + 16, 0.5);
}

// The lists take the sidebar's width (72 % of the window, at most 320) and
// the overview the rest beside them, so that a narrow window keeps the
// lists' titles whole rather than giving the overview a fixed share.
TEST_P(ViewsHostHome, TheListsTakeTheSidebarsWidthAndTheOverviewTheRest) {
  const bool dark = GetParam();
  QStringList flags{"--reduce-motion"};
  if (dark) flags << "--dark";
  for (const int width : {400, 560, 1280}) {
    SCOPED_TRACE(width);
    const Drawn drawn = draw("home", std::string("home_width_") + std::to_string(width) + (dark ? "_dark" : "_light"),
                             flags, width, 760);
    const auto one = [&](const std::string& name) {
      const auto found = named(drawn.elements, name);
      EXPECT_FALSE(found.empty()) << name;
      return found.empty() ? Json::object({{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}}) : found.front();
    };
    const double lists = std::min(width * 0.72, 320.0);
    const Json row = one("home.thread.agent-prose");
    EXPECT_NEAR(number(row, "width"), lists, 0.5);
    const Json overview = one("fixture.home.overview");
    EXPECT_NEAR(number(overview, "x"), lists + 1, 0.5) << "beside the lists and their rule";
    EXPECT_NEAR(number(overview, "x") + number(overview, "width"), width, 0.5);
  }
}

INSTANTIATE_TEST_SUITE_P(Appearances, ViewsHostHome, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Dark" : "Light"; });

// The new-thread form in the composer's column: at any width the rows stand
// in the composer's column, each row's chevron (the footnote's size) right
// after its value rather than at the far edge, an open panel at its row, and
// a running creation's card in the column too.
class ViewsHostNewThread : public ::testing::TestWithParam<bool> {};

TEST_P(ViewsHostNewThread, TheRowsKeepToTheComposersColumnWithTheirChevronsByTheirValues) {
  const bool dark = GetParam();
  QStringList flags{"--reduce-motion"};
  if (dark) flags << "--dark";
  for (const int width : {560, 1280}) {
    SCOPED_TRACE(width);
    const std::string suffix = std::to_string(width) + (dark ? "_dark" : "_light");
    const Drawn drawn = draw("new-thread-configured", "new_thread_column_" + suffix, flags, width, 900);
    const auto one = [&](const Drawn& in, const std::string& name) {
      const auto found = named(in.elements, name);
      EXPECT_EQ(found.size(), 1u) << name;
      return found.empty() ? Json::object({{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}}) : found.front();
    };
    const auto right = [](const Json& element) { return number(element, "x") + number(element, "width"); };
    const Json composer = one(drawn, "new-thread.composer");
    const Json column = one(drawn, "new-thread.form-column");
    EXPECT_NEAR(number(column, "x"), number(composer, "x"), 0.5);
    EXPECT_NEAR(right(column), right(composer), 0.5);

    // Environment entry, mode, branch, model and approval: each value with
    // its chevron beside it, inside the column.
    std::vector<Json> values;
    for (const Json& value : named(drawn.elements, "new-thread.row-value")) {
      if (value.at("visible").get<bool>()) values.push_back(value);
    }
    int chevrons = 0;
    for (const Json& chevron : named(drawn.elements, "new-thread.row-chevron")) {
      if (!chevron.at("visible").get<bool>()) continue;
      ++chevrons;
      const double middle = number(chevron, "y") + number(chevron, "height") / 2;
      const auto value = std::find_if(values.begin(), values.end(), [&](const Json& v) {
        return std::abs(number(v, "y") + number(v, "height") / 2 - middle) < 2;
      });
      ASSERT_NE(value, values.end()) << "a chevron at " << middle << " has no value beside it";
      EXPECT_GE(number(chevron, "x"), right(*value) + 9.3 - 0.5);
      EXPECT_LE(number(chevron, "x"), right(*value) + 11.3 + 1);
      EXPECT_EQ(number(chevron, "width"), 10) << "the footnote's size";
      EXPECT_LE(right(chevron), right(column));
      EXPECT_TRUE(drawsInside(drawn.image, chevron));
    }
    EXPECT_EQ(chevrons, 5);

    // A running creation's card stands in the same column.
    const Drawn creating = draw("new-thread-creating", "new_thread_column_creating_" + suffix, flags, width, 900);
    const auto cards = named(creating.elements, "new-thread.environment");
    const auto shownCard = std::find_if(cards.begin(), cards.end(), [](const Json& c) { return c.at("visible").get<bool>(); });
    ASSERT_NE(shownCard, cards.end());
    const Json& card = *shownCard;
    EXPECT_NEAR(number(card, "x"), number(column, "x"), 0.5);
    EXPECT_NEAR(right(card), right(column), 0.5);

    // The branch panel opens at its row, in the column too.
    const Drawn panel = draw("new-thread-branch-panel", "new_thread_column_panel_" + suffix, flags, width, 900);
    const Json row = one(panel, "new-thread.branch");
    const Json list = one(panel, "new-thread.selector-list");
    EXPECT_NEAR(number(list, "x"), number(row, "x") - 12.3, 0.5);
    EXPECT_GT(number(list, "y"), number(row, "y"));
  }
}

INSTANTIATE_TEST_SUITE_P(Appearances, ViewsHostNewThread, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Dark" : "Light"; });

class ViewsHostModelScreens : public ::testing::TestWithParam<std::tuple<ModelScreen, bool>> {};

TEST_P(ViewsHostModelScreens, DrawTheirNamedControls) {
  const auto& [screen, dark] = GetParam();
  const std::string name = std::string(screen.screen) + (dark ? "_dark" : "_light");
  QStringList flags{"--reduce-motion"};
  if (dark) flags << "--dark";
  const Drawn drawn = draw(screen.screen, name, flags, screen.width, screen.height);
  expectDrawn(drawn.image, screen.width, screen.height);
  for (const std::string& control : screen.shown) {
    const auto found = named(drawn.elements, control);
    const auto shown = std::find_if(found.begin(), found.end(), [](const Json& element) {
      return element.at("visible").get<bool>() && number(element, "width") > 0 && number(element, "height") > 0;
    });
    ASSERT_NE(shown, found.end()) << control << " (" << found.size() << " found)";
    // Inside the window, and drawing something there.
    EXPECT_GE(number(*shown, "x"), 0) << control;
    EXPECT_GE(number(*shown, "y"), 0) << control;
    EXPECT_LE(number(*shown, "x") + number(*shown, "width"), screen.width + 1) << control;
    EXPECT_LT(number(*shown, "y"), screen.height) << control;
    EXPECT_TRUE(drawsInside(drawn.image, *shown)) << control;
  }
  for (const std::string& field : screen.readable) {
    const auto found = named(drawn.elements, field);
    ASSERT_FALSE(found.empty()) << field;
    EXPECT_GE(luminanceSpread(drawn.image, found.front()), 64) << field;
  }
}

// The composer's pieces at their places: the card at the bottom, the popover
// over it above the plus button, the idle row's pieces side by side, the
// strip above the panel.
TEST(ViewsHostRender, ComposerPiecesStandWhereTheCardPutsThem) {
  const Drawn plus = draw("composer-plus", "composer_plus_places", {"--reduce-motion"}, 600, 600);
  const auto panel = named(plus.elements, "fixture.composer.panel");
  const auto popover = named(plus.elements, "fixture.composer.plus-popover");
  const auto button = named(plus.elements, "fixture.composer.create");
  ASSERT_EQ(panel.size(), 1u);
  ASSERT_EQ(popover.size(), 1u);
  ASSERT_EQ(button.size(), 1u);
  EXPECT_GT(number(panel[0], "y") + number(panel[0], "height"), 600 - 60);  // the idle card's bottom inset is 34
  EXPECT_LT(number(popover[0], "y") + number(popover[0], "height"), number(button[0], "y"));
  EXPECT_LT(number(popover[0], "x"), number(button[0], "x") + number(button[0], "width"));
  EXPECT_NEAR(number(popover[0], "width"), 268, 1);

  // The idle row: plus, the field, then the mic at the far end, none over
  // another.
  const Drawn idle = draw("composer", "composer_idle_places", {"--reduce-motion"}, 600, 500);
  const auto idlePlus = named(idle.elements, "fixture.composer.create");
  const auto field = named(idle.elements, "fixture.composer.input");
  const auto mic = named(idle.elements, "fixture.composer.dictation");
  const auto idlePanel = named(idle.elements, "fixture.composer.panel");
  ASSERT_EQ(idlePlus.size(), 1u);
  ASSERT_EQ(field.size(), 1u);
  ASSERT_EQ(mic.size(), 1u);
  ASSERT_EQ(idlePanel.size(), 1u);
  EXPECT_LE(number(idlePlus[0], "x") + number(idlePlus[0], "width"), number(field[0], "x"));
  EXPECT_LE(number(field[0], "x") + number(field[0], "width"), number(mic[0], "x"));
  EXPECT_NEAR(number(mic[0], "x") + number(mic[0], "width"),
              number(idlePanel[0], "x") + number(idlePanel[0], "width") - 2, 1);

  const Drawn staged = draw("composer-attachments", "composer_attachments_places", {"--reduce-motion"}, 600, 600);
  const auto strip = named(staged.elements, "fixture.composer.attachments");
  const auto focusedPanel = named(staged.elements, "fixture.composer.panel");
  const auto tiles = named(staged.elements, "fixture.composer.attachment-tile");
  ASSERT_EQ(strip.size(), 1u);
  ASSERT_EQ(focusedPanel.size(), 1u);
  ASSERT_EQ(tiles.size(), 2u);
  EXPECT_LE(number(strip[0], "y") + number(strip[0], "height"), number(focusedPanel[0], "y") + 1);
  EXPECT_EQ(number(tiles[0], "width"), 96);
  EXPECT_EQ(number(tiles[0], "height"), 96);
  // One card is as wide as the strip: the second is beyond its right edge.
  EXPECT_GE(number(tiles[1], "x"), number(strip[0], "x") + number(strip[0], "width"));
  // Each tile is its attachment's cell, centred in it: the file's
  // placeholder, and the photo's picture from the outbox.
  const auto placeholders = named(staged.elements, "attachment.cell.placeholder");
  const auto images = named(staged.elements, "attachment.cell.image");
  ASSERT_EQ(placeholders.size(), 1u);
  ASSERT_EQ(images.size(), 1u);
  const auto centredIn = [](const Json& cell, const Json& tile) {
    EXPECT_NEAR(number(cell, "x") + number(cell, "width") / 2, number(tile, "x") + number(tile, "width") / 2, 1);
    EXPECT_NEAR(number(cell, "y") + number(cell, "height") / 2, number(tile, "y") + number(tile, "height") / 2, 1);
  };
  centredIn(placeholders[0], tiles[0]);
  centredIn(images[0], tiles[1]);
}

// The full-screen editor fills the window without insets: the input at the
// top, plus and send on the line at the foot; in the dark scheme the panel
// is the editor's own near-black fill.
TEST(ViewsHostRender, TheFullScreenComposerFillsTheWindow) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    QStringList flags{"--reduce-motion"};
    if (dark) flags.push_back(QStringLiteral("--dark"));
    const Drawn drawn = draw("composer-fullscreen", dark ? "composer_fullscreen_dark_places" : "composer_fullscreen_places",
                             flags, 600, 600);
    const auto panel = named(drawn.elements, "fixture.composer.panel");
    const auto input = named(drawn.elements, "fixture.composer.input");
    const auto plus = named(drawn.elements, "fixture.composer.create");
    const auto send = named(drawn.elements, "fixture.composer.send");
    const auto gauge = named(drawn.elements, "fixture.composer.effort");
    ASSERT_EQ(panel.size(), 1u);
    ASSERT_EQ(input.size(), 1u);
    ASSERT_EQ(plus.size(), 1u);
    ASSERT_EQ(send.size(), 1u);
    ASSERT_EQ(gauge.size(), 1u);
    EXPECT_NEAR(number(panel[0], "x"), 0, 0.5);
    EXPECT_NEAR(number(panel[0], "y"), 0, 0.5);
    EXPECT_NEAR(number(panel[0], "width"), 600, 0.5);
    EXPECT_NEAR(number(panel[0], "height"), 600, 0.5);
    EXPECT_LE(number(input[0], "y") + number(input[0], "height"), number(plus[0], "y") + 0.5);
    EXPECT_NEAR(number(plus[0], "y") + number(plus[0], "height"), 600 - 16, 1);
    EXPECT_NEAR(number(send[0], "x") + number(send[0], "width"), 600 - 9, 1);
    EXPECT_TRUE(send[0].at("visible").get<bool>());
    EXPECT_FALSE(gauge[0].at("visible").get<bool>()) << "the editor's line holds plus and the slot only";
    // A point of the panel's free area, below the text and above the line.
    const double scale = drawn.image.devicePixelRatio();
    const QColor ground = drawn.image.pixelColor(static_cast<int>(300 * scale), static_cast<int>(500 * scale));
    if (dark) {
      EXPECT_NEAR(ground.red(), 0x1C, 2);
      EXPECT_NEAR(ground.green(), 0x1C, 2);
      EXPECT_NEAR(ground.blue(), 0x1E, 2);
    } else {
      EXPECT_GT(ground.lightness(), 200);
    }
  }
}

// The effort sheet lies on the floating material, which follows the
// appearance (light over the light window, dark over the dark one), inside
// a one-point stroke of the quaternary level.
TEST(ViewsHostRender, TheEffortSheetLiesOnTheFloatingMaterial) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    QStringList flags{"--reduce-motion"};
    if (dark) flags.push_back(QStringLiteral("--dark"));
    const Drawn drawn = draw("composer-effort", dark ? "composer_effort_dark_ground" : "composer_effort_ground", flags,
                             600, 600);
    const auto surface = named(drawn.elements, "fixture.composer.effort.surface");
    const auto title = named(drawn.elements, "fixture.composer.effort.title");
    ASSERT_EQ(surface.size(), 1u);
    ASSERT_EQ(title.size(), 1u);
    // Inside the edge, beside the title: the material alone.
    const double scale = drawn.image.devicePixelRatio();
    const QColor ground =
        drawn.image.pixelColor(static_cast<int>((number(surface[0], "x") + 30) * scale),
                               static_cast<int>((number(title[0], "y") + number(title[0], "height") / 2) * scale));
    if (dark) {
      EXPECT_LT(ground.lightness(), 80);
    } else {
      EXPECT_GT(ground.lightness(), 200);
    }
  }
}

// The first visible element of that name; a failure, and an empty frame,
// when none shows.
Json shownElement(const Json& elements, const std::string& name) {
  const auto found = named(elements, name);
  const auto shown = std::find_if(found.begin(), found.end(), [](const Json& e) { return e.at("visible").get<bool>(); });
  EXPECT_NE(shown, found.end()) << name << " (" << found.size() << " found)";
  return shown == found.end() ? Json::object({{"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}}) : *shown;
}

// The conversation's open requests stand in the attention card at the foot
// of the screen: as wide as the window less its margins, its header on top,
// the request in its body and the composer at its foot, all of it inside the
// card and under the question's record, the card off the window's edge.
double bottomOf(const Json& element) { return number(element, "y") + number(element, "height"); }

class ViewsHostConversation : public ::testing::TestWithParam<bool> {
 protected:
  // The conversation screen at its own size, light or dark as the case says.
  static Drawn drawConversation(const std::string& name, QStringList flags, int height = 820) {
    flags << "--reduce-motion";
    if (GetParam()) flags << "--dark";
    return draw("conversation", name + (GetParam() ? "_dark" : "_light"), flags, 560, height);
  }
};

TEST_P(ViewsHostConversation, TheOpenRequestStandsInTheAttentionCardAboveTheComposer) {
  const Drawn drawn = drawConversation("conversation_attention", {});
  const auto one = [&](const char* name) { return shownElement(drawn.elements, name); };
  const Json card = one("attention.card");
  const Json header = one("attention.card.header");
  const Json body = one("attention.card.body");
  const Json request = one("needs-you.card.current");
  const Json panel = one("fixture.composer.panel");
  const Json record = one("permission.question.record");
  const auto inside = [&](const Json& inner, const Json& outer, const char* what) {
    EXPECT_GE(number(inner, "x"), number(outer, "x") - 0.5) << what;
    EXPECT_GE(number(inner, "y"), number(outer, "y") - 0.5) << what;
    EXPECT_LE(number(inner, "x") + number(inner, "width"), number(outer, "x") + number(outer, "width") + 0.5) << what;
    EXPECT_LE(bottomOf(inner), bottomOf(outer) + 0.5) << what;
  };
  EXPECT_EQ(number(card, "width"), 560 - 32);
  EXPECT_EQ(number(card, "x"), 16);
  EXPECT_LE(bottomOf(card), 820 - 8) << "off the window's bottom edge";
  EXPECT_GE(number(card, "y"), bottomOf(record)) << "under the question's record";
  EXPECT_NEAR(number(header, "y"), number(card, "y"), 0.5);
  inside(request, body, "the request in the body");
  inside(body, card, "the body in the card");
  inside(panel, card, "the composer in the card");
  EXPECT_GE(number(panel, "y"), bottomOf(request)) << "the composer under the request";
  // The body ends with the cards: under the next one peeking out, only the
  // body's own inset.
  const Json next = one("needs-you.card.next");
  EXPECT_GT(bottomOf(next), bottomOf(request)) << "the next request peeks out under the front one";
  EXPECT_LE(bottomOf(body) - bottomOf(next), 12.5) << "nothing empty under the cards";
  EXPECT_TRUE(drawsInside(drawn.image, request));
}

// The conversation opened while its agent works: the typing row ends the
// list, above the question's record; the composer's chip counts the two
// queued sends, and their drawer has risen from behind the attention card,
// its list ending at the card's top with both rows standing on it, under
// the record it lifted (a third of the room above the card stays the
// timeline's, less what the record needs to show whole, which it does); the
// subagents' chip stands in the bar above the list.
TEST_P(ViewsHostConversation, AnAgentAtWorkShowsItsTypingRowAndTheQueueRisenFromBehindTheCard) {
  const Drawn drawn = drawConversation("conversation_working", {"--agent-working"});
  expectDrawn(drawn.image, 560, 820);
  const auto one = [&](const char* name) { return shownElement(drawn.elements, name); };
  const Json typing = one("timeline.awaiting-reply");
  const Json card = one("attention.card");
  const Json drawer = one("conversation.queue-drawer");
  const Json list = one("conversation.queue-drawer.list");
  const Json first = one("fixture.pending-queue.line.agent-permissions-queued-1");
  const Json second = one("fixture.pending-queue.line.agent-permissions-queued-2");
  EXPECT_LT(bottomOf(typing), number(card, "y"));
  EXPECT_TRUE(drawsInside(drawn.image, typing));
  const Json chip = one("conversation.queue");
  EXPECT_GE(number(chip, "y"), number(card, "y")) << "the chip is the composer's, in the card";
  EXPECT_LE(bottomOf(chip), bottomOf(card));
  EXPECT_LT(number(drawer, "y"), number(card, "y")) << "risen above the card";
  EXPECT_GT(bottomOf(drawer), number(card, "y")) << "from behind it";
  EXPECT_NEAR(bottomOf(list), number(card, "y"), 1) << "the list ends on the card";
  EXPECT_LT(number(first, "y"), number(second, "y")) << "in the queue's order";
  EXPECT_LE(bottomOf(first), number(card, "y") + 0.5) << "the first row above the card";
  EXPECT_LE(bottomOf(one("fixture.pending-queue.attachment.agent-permissions-queued-2-photo")), bottomOf(list) + 0.5)
      << "the second whole in the list's view, its photo too";
  const Json records = one("conversation.question-records");
  EXPECT_GT(number(records, "height"), 0) << "the record shows";
  EXPECT_LE(bottomOf(records), number(drawer, "y") + 0.5) << "the record stands above the drawer";
  EXPECT_LE(bottomOf(typing), number(records, "y") + 0.5) << "and the typing row above both";
  const Json record = one("permission.question.record");
  EXPECT_GE(number(record, "y"), number(records, "y") - 0.5) << "the record whole in its room";
  EXPECT_LE(bottomOf(record), bottomOf(records) + 0.5) << "the record whole in its room";
  EXPECT_GE(number(records, "y") - number(one("conversation.timeline"), "y"),
            (number(card, "y") - number(one("conversation.timeline"), "y")) / 3 - number(record, "height") - 8 - 1)
      << "the timeline keeps a third of the room above the card, less what the record needs";
  EXPECT_TRUE(drawsInside(drawn.image, first));
  EXPECT_LE(bottomOf(one("conversation.subagents")), number(one("conversation.timeline"), "y") + 0.5)
      << "the subagents' chip in the bar, over none of the rows";
}

// The same with the room for all of it: the typing row ends the list
// above the record, both rows stand on the card, the second's photo drawn
// from the host's outbox in its 72-point square under its line, nothing
// empty under it but the queue's insets.
TEST_P(ViewsHostConversation, AnAgentAtWorkShowsBothQueuedRowsWhereTheRoomAllows) {
  const Drawn drawn = drawConversation("conversation_working_tall", {"--agent-working"}, 1100);
  expectDrawn(drawn.image, 560, 1100);
  const auto one = [&](const char* name) { return shownElement(drawn.elements, name); };
  const Json card = one("attention.card");
  const Json typing = one("timeline.awaiting-reply");
  EXPECT_LE(bottomOf(typing), number(one("conversation.question-records"), "y") + 0.5)
      << "the typing row above the record";
  EXPECT_TRUE(drawsInside(drawn.image, typing));
  const Json second = one("fixture.pending-queue.line.agent-permissions-queued-2");
  EXPECT_NEAR(bottomOf(one("conversation.queue-drawer.list")), number(card, "y"), 1) << "the list ends on the card";
  EXPECT_LE(bottomOf(second), number(card, "y") + 0.5) << "both rows above the card";
  EXPECT_LE(bottomOf(one("permission.question.record")), number(one("conversation.queue-drawer"), "y") + 0.5);
  const Json photo = one("fixture.pending-queue.attachment.agent-permissions-queued-2-photo");
  EXPECT_EQ(number(photo, "width"), 72);
  EXPECT_EQ(number(photo, "height"), 72);
  EXPECT_GE(number(photo, "y"), bottomOf(second)) << "under its input's line";
  EXPECT_LE(bottomOf(photo), number(card, "y") + 0.5);
  EXPECT_GE(bottomOf(photo), number(card, "y") - 20) << "nothing empty under the rows but the queue's insets";
  EXPECT_FALSE(named(drawn.elements, "attachment.cell.image").empty()) << "the picture loaded";
  // The photo's yellow disc at the square's middle: the outbox's bytes, not
  // a placeholder.
  const double scale = drawn.image.devicePixelRatio();
  const QColor middle =
      drawn.image.pixelColor(static_cast<int>((number(photo, "x") + 36) * scale),
                             static_cast<int>((number(photo, "y") + 36) * scale));
  EXPECT_NEAR(middle.red(), 0xf6, 8);
  EXPECT_NEAR(middle.green(), 0xc9, 8);
  EXPECT_NEAR(middle.blue(), 0x4a, 8);
}

INSTANTIATE_TEST_SUITE_P(Appearances, ViewsHostConversation, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Dark" : "Light"; });

INSTANTIATE_TEST_SUITE_P(Screens, ViewsHostModelScreens,
                         ::testing::Combine(::testing::ValuesIn(kModelScreens), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<ModelScreen, bool>>& info) {
                           std::string name = std::get<0>(info.param).screen;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name + (std::get<1>(info.param) ? "_Dark" : "_Light");
                         });

// The timeline over 200 messages opens at its tail, its newest row just
// above the bottom edge with the tail's room under it, and makes delegates
// only for the rows on screen and a small margin: the newest rows exist, the
// oldest do not. Light, dark, and with the newest reply still streaming,
// its fade held at one capture phase.
struct TimelineDrawing {
  const char* screen;
  const char* name;
  QStringList flags;
};

const TimelineDrawing kTimelineDrawings[] = {
    {"timeline", "timeline_tail_light", {"--reduce-motion"}},
    {"timeline", "timeline_tail_dark", {"--reduce-motion", "--dark"}},
    {"timeline-streaming", "timeline_streaming", {"--capture-phase", "0.5"}},
};

TEST(ViewsHostRender, TheTimelineOpensAtItsTailWithOnlyTheRowsOnScreen) {
  for (const TimelineDrawing& case_ : kTimelineDrawings) {
    SCOPED_TRACE(case_.name);
    const Drawn drawn = draw(case_.screen, case_.name, case_.flags, 600, 800);
    expectDrawn(drawn.image, 600, 800);
    int rows = 0;
    for (const Json& element : drawn.elements) {
      const std::string name = element.at("objectName").get<std::string>();
      if (name.rfind("message-timeline-m", 0) == 0) ++rows;
    }
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, 40);  // of 200
    EXPECT_TRUE(named(drawn.elements, "message-timeline-m1").empty());
    EXPECT_TRUE(named(drawn.elements, "message-timeline-m100").empty());
    const auto tail = named(drawn.elements, "message-timeline-m200");
    ASSERT_EQ(tail.size(), 1u);
    const double tailBottom = number(tail.front(), "y") + number(tail.front(), "height");
    // The tail's room: the spacing tokens around a bottom inset of one point.
    EXPECT_LE(tailBottom, 800 - 10);
    EXPECT_GT(tailBottom, 800 - 80);
    EXPECT_TRUE(drawsInside(drawn.image, tail.front()));
    const auto before = named(drawn.elements, "message-timeline-m199");
    ASSERT_EQ(before.size(), 1u);
    EXPECT_LE(number(before.front(), "y") + number(before.front(), "height"), number(tail.front(), "y") + 0.5);
    EXPECT_FALSE(named(drawn.elements, "timeline.jump-to-bottom").at(0).at("visible").get<bool>());
    // The veil over the bottom edge: never shorter than 168 points.
    const auto veils = named(drawn.elements, "timeline.bottom-backdrop");
    ASSERT_EQ(veils.size(), 1u);
    EXPECT_TRUE(veils.front().at("visible").get<bool>());
    EXPECT_EQ(number(veils.front(), "height"), 168);
    EXPECT_EQ(number(veils.front(), "y") + number(veils.front(), "height"), 800);
    EXPECT_EQ(number(veils.front(), "width"), 600);
  }
}

// Each kind of timeline row, light and dark: the folded turn's header is
// its fold button with the rule right under it; the open turn's three reads
// are one group card under the first of them; each answer has its reply
// actions under it (copy, share, time) at the leading edge.
TEST(ViewsHostRender, TimelineRowsDrawEachKindOfRow) {
  for (const auto& [name, flags] : {std::pair<std::string, QStringList>{"timeline_rows_light", {"--reduce-motion"}},
                                    std::pair<std::string, QStringList>{"timeline_rows_dark", {"--reduce-motion", "--dark"}}}) {
    SCOPED_TRACE(name);
    const Drawn drawn = draw("timeline-rows", name, flags, 600, 1000);
    expectDrawn(drawn.image, 600, 1000);
    const auto shown = [&](const std::string& objectName) {
      std::vector<Json> out;
      for (const Json& element : named(drawn.elements, objectName)) {
        if (element.at("visible").get<bool>() && number(element, "height") > 0) out.push_back(element);
      }
      return out;
    };
    const auto one = [&](const std::string& objectName) {
      const std::vector<Json> found = shown(objectName);
      EXPECT_EQ(found.size(), 1u) << objectName;
      return found.empty() ? Json::object({{"x", 0.0}, {"y", 0.0}, {"width", 0.0}, {"height", 0.0}}) : found.front();
    };
    const auto bottom = [](const Json& e) { return number(e, "y") + number(e, "height"); };
    // The folded turn: its prompt, its header as the fold button, the answer.
    const Json prompt = one("message-rows-u1");
    const Json header = one("turn-group-rows-u1");
    const Json answer = one("message-rows-a1");
    EXPECT_GE(number(header, "y"), bottom(prompt));
    EXPECT_GE(number(answer, "y"), bottom(header));
    EXPECT_TRUE(shown("message-rows-p1").empty());  // folded away
    // The open turn: the reads as one card under the first.
    const Json group = one("message-rows-r1");
    EXPECT_TRUE(shown("message-rows-r2").empty());
    EXPECT_TRUE(shown("message-rows-r3").empty());
    EXPECT_TRUE(drawsInside(drawn.image, group));
    const Json last = one("message-rows-a2");
    EXPECT_GE(number(last, "y"), bottom(group));
    // Both answers carry their actions, each under its answer.
    const std::vector<Json> rows = shown("message.actions");
    ASSERT_EQ(rows.size(), 2u);
    const std::vector<Json> copies = shown("message.actions.copy");
    const std::vector<Json> shares = shown("message.actions.share");
    const std::vector<Json> times = shown("message.actions.time");
    ASSERT_EQ(copies.size(), 2u);
    ASSERT_EQ(shares.size(), 2u);
    ASSERT_EQ(times.size(), 2u);
    for (const Json* answerRow : {&answer, &last}) {
      const bool under = std::any_of(rows.begin(), rows.end(), [&](const Json& r) {
        return number(r, "y") >= bottom(*answerRow) - 0.5 && number(r, "y") < bottom(*answerRow) + 40;
      });
      EXPECT_TRUE(under);
    }
    for (std::size_t i = 0; i < 2; ++i) {
      // 22 by 22 at the default text size, copy first at the leading edge.
      EXPECT_EQ(number(copies[i], "width"), 22);
      EXPECT_EQ(number(copies[i], "height"), 22);
      EXPECT_LT(number(copies[i], "x"), 60);
      EXPECT_TRUE(drawsInside(drawn.image, copies[i]));
      EXPECT_TRUE(drawsInside(drawn.image, shares[i]));
      EXPECT_TRUE(drawsInside(drawn.image, times[i]));
    }
    // The rule under the folded turn's header, and after the open one's
    // process.
    EXPECT_GE(shown("timeline.process-divider").size(), 2u);
  }
}

// A frozen capture phase draws a streaming reply the same way each time
// (its turn's header counts the seconds that pass, so only the reply is
// compared).
TEST(ViewsHostRender, AStreamingTimelineDrawsAlikeAtOneCapturePhase) {
  const QStringList flags{"--capture-phase", "0.5"};
  const Drawn first = draw("timeline-streaming", "timeline_streaming_first", flags, 600, 800);
  const Drawn second = draw("timeline-streaming", "timeline_streaming_second", flags, 600, 800);
  expectDrawn(first.image, 600, 800);
  const auto reply = named(first.elements, "message-timeline-m200");
  const auto again = named(second.elements, "message-timeline-m200");
  ASSERT_EQ(reply.size(), 1u);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(number(reply.front(), "y"), number(again.front(), "y"));
  const double scale = first.image.devicePixelRatio();
  const QRect area(static_cast<int>(number(reply.front(), "x") * scale), static_cast<int>(number(reply.front(), "y") * scale),
                   static_cast<int>(number(reply.front(), "width") * scale),
                   static_cast<int>(number(reply.front(), "height") * scale));
  ASSERT_TRUE(first.image.rect().contains(area));
  EXPECT_TRUE(drawsInside(first.image, reply.front()));
  EXPECT_EQ(first.image.copy(area).convertToFormat(QImage::Format_RGB32),
            second.image.copy(area).convertToFormat(QImage::Format_RGB32));
}

// The turns' diffs where their reads stand, light and dark: a read that
// answered gives its turn the changes card right under the turn's reply, one
// that failed the retry line there, and while the reads wait neither shows.
TEST(ViewsHostRender, TurnDiffsShowUnderTheirTurnsAsTheirReadsStand) {
  struct Case {
    const char* screen;
    const char* name;
    QStringList flags;
    // The reply under which each shows; empty: it shows nowhere.
    std::string cardUnder;
    std::string retryUnder;
  } cases[] = {
      {"timeline-turn-diffs", "turn_diffs_light", {"--reduce-motion"}, "turn-diffs-a3", "turn-diffs-a2"},
      {"timeline-turn-diffs", "turn_diffs_dark", {"--reduce-motion", "--dark"}, "turn-diffs-a3", "turn-diffs-a2"},
      {"timeline-turn-diffs-loading", "turn_diffs_loading", {"--reduce-motion"}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Drawn drawn = draw(c.screen, c.name, c.flags, 600, 800);
    expectDrawn(drawn.image, 600, 800);
    const auto visible = [&](const std::string& objectName) {
      std::vector<Json> shown;
      for (const Json& element : named(drawn.elements, objectName)) {
        if (element.at("visible").get<bool>() && number(element, "height") > 0) shown.push_back(element);
      }
      return shown;
    };
    ASSERT_EQ(visible("message-turn-diffs-a3").size(), 1u);
    // Each lies below its reply and above the next turn's prompt.
    const auto expectUnder = [&](const std::string& objectName, const std::string& reply) {
      const std::vector<Json> shown = visible(objectName);
      if (reply.empty()) {
        EXPECT_TRUE(shown.empty()) << objectName;
        return;
      }
      ASSERT_EQ(shown.size(), 1u) << objectName;
      const auto above = visible("message-" + reply);
      ASSERT_EQ(above.size(), 1u) << reply;
      const double top = number(shown[0], "y");
      EXPECT_GE(top, number(above[0], "y") + number(above[0], "height") - 0.5) << objectName;
      EXPECT_LT(top, number(above[0], "y") + number(above[0], "height") + 60) << objectName;
      EXPECT_LE(top + number(shown[0], "height"), 800) << objectName;
      EXPECT_TRUE(drawsInside(drawn.image, shown[0])) << objectName;
    };
    expectUnder("conversation.turn-changes", c.cardUnder);
    expectUnder("conversation.final-turn-diff.retry", c.retryUnder);
  }
}

// The subagents of a turn under its process, light and dark: the first
// turn's created row open, its three name sentences in order between its
// summary and the completed row's, whose list stays closed, and the turn's
// final reply below; the second turn's rows closed. The count chips keep
// their whole title, at least 44 points high.
TEST(ViewsHostRender, SubagentDisclosureOpensItsRowUnderTheTurnsProcess) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    QStringList flags{"--reduce-motion"};
    if (dark) flags << "--dark";
    const Drawn drawn = draw("timeline-subagents", dark ? "timeline_subagents_dark" : "timeline_subagents_light", flags,
                             600, 800);
    expectDrawn(drawn.image, 600, 800);
    const auto visible = [&](const std::string& objectName) {
      std::vector<Json> shown;
      for (const Json& element : named(drawn.elements, objectName)) {
        if (element.at("visible").get<bool>() && number(element, "height") > 0) shown.push_back(element);
      }
      std::sort(shown.begin(), shown.end(), [](const Json& a, const Json& b) { return number(a, "y") < number(b, "y"); });
      return shown;
    };
    const auto bottom = [](const Json& element) { return number(element, "y") + number(element, "height"); };
    const auto process = visible("message-sub-p1");
    const auto created = visible("subagent.disclosure.created");
    const auto completed = visible("subagent.disclosure.completed");
    const auto reply = visible("message-sub-f1");
    ASSERT_EQ(process.size(), 1u);
    ASSERT_EQ(created.size(), 2u);  // one per turn
    ASSERT_EQ(completed.size(), 2u);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_GE(number(created[0], "y"), bottom(process[0]) + 8 - 0.5);
    EXPECT_TRUE(drawsInside(drawn.image, created[0]));
    double previous = bottom(created[0]) - 0.5;
    for (const char* id : {"sub-ada", "sub-bo", "sub-cy"}) {
      const auto line = visible(std::string("subagent.name.created.") + id);
      ASSERT_EQ(line.size(), 1u) << id;
      EXPECT_GE(number(line[0], "y"), previous) << id;
      EXPECT_TRUE(drawsInside(drawn.image, line[0])) << id;
      previous = bottom(line[0]);
    }
    EXPECT_LE(previous, number(completed[0], "y") + 0.5);
    EXPECT_TRUE(visible("subagent.name.completed.sub-ada").empty());
    EXPECT_TRUE(visible("subagent.name.created.sub-di").empty());
    EXPECT_GE(number(reply[0], "y"), bottom(completed[0]) - 0.5);
  }
  const Drawn chips = draw("subagent-chip", "subagent_chips", {"--reduce-motion"}, 400, 200);
  const auto found = named(chips.elements, "conversation.subagents");
  ASSERT_EQ(found.size(), 2u);
  for (const Json& chip : found) EXPECT_GE(number(chip, "height"), 44);
  EXPECT_GT(number(found[1], "width"), number(found[0], "width"));  // "5 agents" is longer than "1 agent"
}

}  // namespace views_host_render_test
