// The images of a message, headless, over a scripted channel whose answers
// come when the test moves the clock: a square's preview asked at its own
// pixel size only while its window shows, decoded off the interface thread
// with or without a byte count, kept once fetched, cleared on failure and
// untouched by a fetch that a scene change cancelled; the viewer's full
// image fetched while it is open and dropped when closed; the attachment
// cells' loading, placeholders and group label; the row's strip and files.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "history-images/testing/test_images.h"
#include "support/clock.h"
#include "ui/conversation/composer/attachment_strip_model.h"
#include "ui/conversation/message/message_row_model.h"
#include "ui/conversation/message/sent_image_models.h"
#include "ui/conversation/tests/conversation_test_support.h"
#include "ui/conversation/tests/scripted_channel.h"
#include "ui/conversation/tests/view_test_support.h"

namespace sent_images_test {

using namespace varn;
using namespace varn::ui::conversation;
using namespace std::chrono_literals;
using history_images::testing::TestImage;
using varn::ui::conversation::testing::ScriptedChannel;

struct Fixture {
  conversation_testing::Views views;
  varn::ui::conversation::testing::ViewExecutors run;
  std::shared_ptr<ScriptedChannel> channel = std::make_shared<ScriptedChannel>(&run.clock);

  // Decoding ends on a thread of its own and comes back to the main executor.
  template <class Done>
  bool settleUntil(Done done) {
    return run.settleUntil(done);
  }
  // Lets every answer due within a second arrive and be applied.
  void answer() {
    run.settle();
    run.clock.advance(1s);
    run.settle();
  }

  std::unique_ptr<SentImageSquareModel> square(std::string ref = "a", std::shared_ptr<ScriptedChannel> with = {}) {
    auto model = std::make_unique<SentImageSquareModel>(MessageRowRules::SentImageSquare{ref, ref + ".png", "image/png"},
                                                        80, 8, with ? with : channel, "studio", run.tasks());
    model->setDisplayScale(2);
    return model;
  }
};

TEST(SentImages, PreviewAtItsPixelSizeOnceWhileShown) {
  Fixture f;
  f.channel->images["a"] = history_images::testing::makePng(TestImage{.width = 300, .height = 200});
  f.channel->byteCounts["a"] = 48213;
  auto square = f.square();
  f.run.settle();
  EXPECT_TRUE(f.channel->requests.empty()) << "nothing is fetched before the window shows";
  square->setSceneActive(true);
  f.run.settle();
  ASSERT_EQ(f.channel->requests.size(), 1u);
  EXPECT_EQ(f.channel->requests[0].hostID, "studio");
  EXPECT_EQ(f.channel->requests[0].ref, "a");
  EXPECT_EQ(f.channel->requests[0].mimeType, "image/png");
  EXPECT_EQ(f.channel->requests[0].previewPixels, 160);
  EXPECT_EQ(square->identifier(), "history-image.thumbnail.48213");
  EXPECT_FALSE(square->hasPreview());
  f.answer();
  ASSERT_TRUE(f.settleUntil([&] { return square->hasPreview(); }));
  EXPECT_EQ(square->identifier(), "history-image.thumbnail.48213.rendered");
  EXPECT_EQ(square->preview().size(), QSize(300, 200));
  ASSERT_EQ(f.channel->applied.size(), 1u);
  EXPECT_EQ(f.channel->applied[0].ref, "a");
  EXPECT_EQ(f.channel->applied[0].attempt, f.channel->requests[0].attempt);
  EXPECT_TRUE(f.channel->applied[0].isPreview);
  EXPECT_EQ(f.channel->applied[0].elapsed, support::Duration(1s));
  // The preview stays: a window that hides and shows again asks nothing.
  square->setSceneActive(false);
  square->setSceneActive(true);
  f.run.settle();
  EXPECT_EQ(f.channel->requests.size(), 1u);
}

// A channel that knows no byte count still has its bytes decoded off the
// interface thread; the square then carries no identifier.
TEST(SentImages, DecodedWithoutAByteCount) {
  Fixture f;
  f.channel->images["a"] = history_images::testing::makeJpeg(TestImage{.width = 64, .height = 48});
  auto square = f.square();
  square->setSceneActive(true);
  f.answer();
  ASSERT_TRUE(f.settleUntil([&] { return square->hasPreview(); }));
  EXPECT_EQ(square->preview().size(), QSize(64, 48));
  EXPECT_TRUE(square->identifier().isEmpty());
}

TEST(SentImages, FailedEmptyUndecodableAndCancelledFetches) {
  struct Case {
    const char* name;
    std::function<void(ScriptedChannel&)> script;
    bool applied;       // the channel hears that bytes were put on screen
    bool fetchesAgain;  // the next time the window shows
  };
  const Case cases[] = {
      {"the channel fails", [](ScriptedChannel& c) { c.failing.insert("a"); }, false, true},
      {"the channel has no bytes", [](ScriptedChannel&) {}, false, true},
      {"bytes that are no image", [](ScriptedChannel& c) { c.images["a"] = support::Bytes{'n', 'o', 'p', 'e'}; }, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.script(*f.channel);
    auto square = f.square();
    square->setSceneActive(true);
    f.answer();
    ASSERT_TRUE(f.settleUntil([&] { return f.channel->applied.size() == (c.applied ? 1u : 0u); }));
    f.run.settle();
    EXPECT_FALSE(square->hasPreview());
    square->setSceneActive(false);
    square->setSceneActive(true);
    f.run.settle();
    EXPECT_EQ(f.channel->requests.size(), c.fetchesAgain ? 2u : 1u);
  }
  // A fetch that the window hiding cancelled writes nothing, and the next
  // showing asks again with a new attempt.
  Fixture f;
  f.channel->images["a"] = history_images::testing::makePng(TestImage{});
  auto square = f.square();
  square->setSceneActive(true);
  f.run.settle();
  square->setSceneActive(false);
  f.answer();
  EXPECT_FALSE(square->hasPreview());
  EXPECT_TRUE(f.channel->applied.empty());
  square->setSceneActive(true);
  f.answer();
  ASSERT_TRUE(f.settleUntil([&] { return square->hasPreview(); }));
  ASSERT_EQ(f.channel->requests.size(), 2u);
  EXPECT_NE(f.channel->requests[0].attempt, f.channel->requests[1].attempt);
  ASSERT_EQ(f.channel->applied.size(), 1u);
  EXPECT_EQ(f.channel->applied[0].attempt, f.channel->requests[1].attempt);
}

TEST(SentImages, ViewerFetchesTheFullImageWhileOpen) {
  Fixture f;
  f.channel->images["a"] = history_images::testing::makePng(TestImage{.width = 120, .height = 90});
  auto square = f.square();
  square->setSceneActive(true);
  f.answer();
  ASSERT_TRUE(f.settleUntil([&] { return square->hasPreview(); }));
  square->openViewer();
  f.run.settle();
  // Open at once, showing the preview while the full image comes.
  EXPECT_TRUE(square->showViewer());
  EXPECT_TRUE(square->detailLoading());
  EXPECT_TRUE(square->viewerShowingPreview());
  EXPECT_EQ(square->viewerImage().size(), QSize(120, 90));
  ASSERT_EQ(f.channel->requests.size(), 2u);
  EXPECT_EQ(f.channel->requests[1].previewPixels, std::nullopt);
  f.channel->images["a"] = history_images::testing::makePng(TestImage{.width = 640, .height = 480});
  f.answer();
  ASSERT_TRUE(f.settleUntil([&] { return !square->detailLoading(); }));
  EXPECT_FALSE(square->viewerShowingPreview());
  EXPECT_EQ(square->viewerImage().size(), QSize(640, 480));
  ASSERT_EQ(f.channel->applied.size(), 2u);
  EXPECT_FALSE(f.channel->applied[1].isPreview);
  ASSERT_NE(square->viewer(), nullptr);
  EXPECT_EQ(square->viewer()->property("content").toString(), "image");
  // Closing drops the full image; opening again fetches it again.
  square->dismissViewer();
  EXPECT_EQ(square->viewer(), nullptr);
  EXPECT_FALSE(square->showViewer());
  EXPECT_TRUE(square->viewerImage().isNull());
  square->openViewer();
  f.run.settle();
  EXPECT_EQ(f.channel->requests.size(), 3u);
  EXPECT_TRUE(square->detailLoading());
  // Without a channel the viewer opens empty and not loading.
  auto lone = std::make_unique<SentImageSquareModel>(MessageRowRules::SentImageSquare{"b", "b.png", "image/png"}, 80,
                                                     8, nullptr, "studio", f.run.tasks());
  lone->setSceneActive(true);
  lone->openViewer();
  f.run.settle();
  EXPECT_TRUE(lone->showViewer());
  EXPECT_FALSE(lone->detailLoading());
  EXPECT_FALSE(lone->viewerHasImage());
  EXPECT_EQ(f.channel->requests.size(), 3u);
}

AttachmentStripItem item(std::string ref, std::optional<std::string> type) {
  return AttachmentStripItem{ref, ref + ".file", std::move(type), std::nullopt, std::nullopt, std::nullopt};
}

TEST(SentImages, AttachmentCells) {
  struct Case {
    const char* name;
    std::optional<std::string> type;
    std::function<void(ScriptedChannel&)> script;
    std::optional<std::string> requestedType;  // none: the channel is never asked
    const char* content;
    const char* glyph;
  };
  const auto png = history_images::testing::makePng(TestImage{});
  const Case cases[] = {
      {"a document", "application/pdf", [](ScriptedChannel&) {}, std::nullopt, "placeholder", "doc"},
      {"a video in capitals", "VIDEO/MP4", [](ScriptedChannel&) {}, std::nullopt, "placeholder", "film"},
      {"no type, bytes that are no image", std::nullopt,
       [](ScriptedChannel& c) { c.images["x"] = support::Bytes{1, 2, 3}; }, "application/octet-stream", "placeholder",
       "doc"},
      {"a failing image", "image/png", [](ScriptedChannel& c) { c.failing.insert("x"); }, "image/png", "placeholder",
       "photo"},
      {"a failing image typed in capitals", "IMAGE/PNG", [](ScriptedChannel& c) { c.failing.insert("x"); },
       "IMAGE/PNG", "placeholder", "doc"},
      {"an image", "image/png", [&](ScriptedChannel& c) { c.images["x"] = png; }, "image/png", "image", "photo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.script(*f.channel);
    AttachmentStripModel strip({f.channel, "studio", "codex"}, AttachmentLoadState::loading, true, f.run.tasks());
    strip.update({item("x", c.type)});
    AttachmentCellModel& cell = *strip.cellModels().at(0);
    cell.appeared();
    f.answer();
    ASSERT_TRUE(f.settleUntil([&] { return cell.content() != "loading"; }));
    EXPECT_EQ(cell.content(), c.content);
    EXPECT_EQ(cell.placeholderGlyph(), c.glyph);
    if (c.requestedType) {
      ASSERT_EQ(f.channel->requests.size(), 1u);
      EXPECT_EQ(f.channel->requests[0].mimeType, *c.requestedType);
      EXPECT_EQ(f.channel->requests[0].hostID, "studio");
      EXPECT_EQ(f.channel->requests[0].ecosystem, "codex");
    } else {
      EXPECT_TRUE(f.channel->requests.empty());
    }
    cell.openViewer();
    EXPECT_EQ(cell.showViewer(), std::string(c.content) == "image");
    EXPECT_EQ(cell.viewer() != nullptr, cell.showViewer());
    cell.dismissViewer();
    EXPECT_EQ(cell.viewer(), nullptr);
  }
  Fixture f;
  // No channel: every image cell fails; not loading by itself: it waits.
  AttachmentStripModel lone({nullptr, "studio", "codex"}, AttachmentLoadState::loading, true, f.run.tasks());
  lone.update({item("x", "image/png"), item("y", std::nullopt)});
  for (const auto& cell : lone.cellModels()) cell->appeared();
  f.run.settle();
  for (const auto& cell : lone.cellModels()) EXPECT_EQ(cell->loadState(), AttachmentLoadState::failed);
  EXPECT_EQ(lone.columns(), 2);
  EXPECT_FALSE(lone.groupLabel().isEmpty());
  AttachmentStripModel waiting({f.channel, "studio", "codex"}, AttachmentLoadState::loading, false, f.run.tasks());
  waiting.update({item("x", "image/png")});
  waiting.cellModels()[0]->appeared();
  f.answer();
  EXPECT_EQ(waiting.cellModels()[0]->content(), "loading");
  EXPECT_TRUE(f.channel->requests.empty());
  EXPECT_EQ(waiting.columns(), 1);
  EXPECT_TRUE(waiting.groupLabel().isEmpty());
}

// A cell is its attachment, found again by its reference: the same file
// with a new status line (a queued upload that finished) keeps its loaded
// picture and is not fetched again; another file is a new cell.
TEST(SentImages, ACellFollowsItsAttachmentByReference) {
  Fixture f;
  f.channel->images["x"] = history_images::testing::makePng(TestImage{});
  AttachmentStripModel strip({f.channel, "studio", "outbox"}, AttachmentLoadState::loading, true, f.run.tasks());
  AttachmentStripItem first = item("x", "image/png");
  first.statusText = "uploading";
  strip.update({first});
  AttachmentCellModel* cell = strip.cellModels().at(0).get();
  cell->appeared();
  f.answer();
  ASSERT_TRUE(f.settleUntil([&] { return cell->content() != "loading"; }));
  ASSERT_EQ(cell->content(), "image");
  int told = 0;
  QObject::connect(cell, &AttachmentCellModel::changed, [&] { ++told; });

  AttachmentStripItem uploaded = first;
  uploaded.statusText = "uploaded";
  uploaded.name = "renamed.png";
  strip.update({uploaded});
  ASSERT_EQ(strip.cellModels().size(), 1u);
  EXPECT_EQ(strip.cellModels()[0].get(), cell) << "the same cell";
  EXPECT_EQ(cell->statusText(), "uploaded");
  EXPECT_EQ(cell->name(), "renamed.png");
  EXPECT_EQ(told, 1) << "its fields moved";
  cell->appeared();
  f.answer();
  EXPECT_EQ(cell->content(), "image");
  EXPECT_EQ(f.channel->requests.size(), 1u) << "the bytes are not fetched again";

  strip.update({item("y", "image/png")});
  EXPECT_NE(strip.cellModels()[0]->item().ref, "x");
}

renderer::RenderNode file(std::string ref, std::optional<std::string> type, bool inlineSquare) {
  renderer::FileThumbModel m;
  m.ref = ref;
  m.name = ref + (inlineSquare ? ".png" : ".pdf");
  m.mimeType = std::move(type);
  m.inlineSquare = inlineSquare;
  return renderer::node::FileThumb{m};
}

// The row's strip: one square per inline image in drawing order, each with
// its own file's name and type; other files as attachments when the row has
// a channel for them, as plain file cards otherwise.
TEST(SentImages, RowStripAndFiles) {
  Fixture f;
  MessageRowInputs inputs;
  inputs.display = renderer::DisplayMessage(
      "u1", domain::MessageRole::user,
      {file("a", "image/png", true), file("b", std::nullopt, true), file("c", "application/pdf", false),
       renderer::node::TextBlock{"look", false}},
      false, std::nullopt, domain::MessageState::done, {});
  inputs.sentImageChannel = f.channel;
  inputs.sentImageHostID = "studio";
  MessageRowModel plain(inputs, {}, &f.views.environment, f.run.tasks());
  ASSERT_NE(plain.sentImageStrip(), nullptr);
  std::vector<MessageRowRules::SentImageSquare> squares;
  for (const auto& square : plain.sentImageStrip()->squareModels()) squares.push_back(square->input());
  EXPECT_EQ(squares, (std::vector<MessageRowRules::SentImageSquare>{{"b", "b.png", "image/jpeg"},
                                                                     {"a", "a.png", "image/png"}}));
  std::vector<QString> kinds;
  for (const auto& row : plain.rows()) kinds.push_back(row.toMap()["kind"].toString());
  EXPECT_EQ(kinds, (std::vector<QString>{"fileThumb", "userText"}));
  // A rebuild keeps the squares (and what they fetched).
  const auto* first = plain.sentImageStrip()->squareModels()[0].get();
  plain.update(inputs);
  EXPECT_EQ(plain.sentImageStrip()->squareModels()[0].get(), first);

  inputs.fileChannel = AttachmentSource{f.channel, "studio", "codex"};
  MessageRowModel withFiles(inputs, {}, &f.views.environment, f.run.tasks());
  kinds.clear();
  for (const auto& row : withFiles.rows()) kinds.push_back(row.toMap()["kind"].toString());
  EXPECT_EQ(kinds, (std::vector<QString>{"fileStrip", "userText"}));
  // An agent's message has no strip.
  inputs.display.role = domain::MessageRole::agent;
  withFiles.update(inputs);
  EXPECT_EQ(withFiles.sentImageStrip(), nullptr);
}

// A message of many files draws its first strips as ever and the files
// after them in one strip, where they stand, in order, with the text after
// it; a rebuild keeps that strip and its cells.
TEST(SentImages, AMessageOfManyFilesSharesOneStripAfterItsFirst) {
  Fixture f;
  const std::size_t step = AttachmentStrip::kShownStep;
  for (const std::size_t files : {step, step + 1, std::size_t{10000}}) {
    SCOPED_TRACE(files);
    std::vector<renderer::RenderNode> nodes;
    for (std::size_t i = 0; i < files; ++i) nodes.push_back(file("f" + std::to_string(i), "application/pdf", false));
    nodes.push_back(renderer::node::TextBlock{"look", false});
    MessageRowInputs inputs;
    inputs.display = renderer::DisplayMessage("u1", domain::MessageRole::user, nodes, false, std::nullopt,
                                              domain::MessageState::done, {});
    inputs.fileChannel = AttachmentSource{f.channel, "studio", "codex"};
    MessageRowModel row(inputs, {}, &f.views.environment, f.run.tasks());
    const QVariantList rows = row.rows();
    const std::size_t strips = std::min(files, step + 1);
    ASSERT_EQ(static_cast<std::size_t>(rows.size()), strips + 1);
    EXPECT_EQ(rows.back().toMap()["kind"].toString(), "userText");
    std::vector<std::string> refs;
    AttachmentStripModel* last = nullptr;
    for (qsizetype r = 0; r + 1 < rows.size(); ++r) {
      EXPECT_EQ(rows[r].toMap()["kind"].toString(), "fileStrip");
      last = qobject_cast<AttachmentStripModel*>(rows[r].toMap()["model"].value<QObject*>());
      ASSERT_NE(last, nullptr);
      for (std::size_t i = 0; i < last->itemCount(); ++i) refs.push_back(last->item(i).ref);
      // A cell is made as it is shown: the strip draws its first ones.
      EXPECT_EQ(last->cellModels().size(), std::min(last->itemCount(), step));
    }
    ASSERT_EQ(refs.size(), files);
    for (std::size_t i = 0; i < files; ++i) EXPECT_EQ(refs[i], "f" + std::to_string(i));
    const AttachmentCellModel* kept = last->cellModels().back().get();
    row.update(inputs);
    EXPECT_EQ(qobject_cast<AttachmentStripModel*>(row.rows()[rows.size() - 2].toMap()["model"].value<QObject*>()), last);
    EXPECT_EQ(last->cellModels().back().get(), kept);
    // Every file is reached through "+N more", each cell its own file, and
    // the cells shown before stay.
    while (last->moreCount() > 0) last->showMore();
    ASSERT_EQ(last->cellModels().size(), last->itemCount());
    for (std::size_t i = 0; i < last->itemCount(); ++i) EXPECT_EQ(last->cellModels()[i]->item(), last->item(i));
    EXPECT_EQ(last->cellModels()[std::min(last->itemCount(), step) - 1].get(), kept);
  }
}

}  // namespace sent_images_test
