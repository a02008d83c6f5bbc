// The image viewer's zoom and content, with bytes decoded off the interface
// thread (an undecodable picture, a picture replaced while it decodes, a
// viewer gone before its decode ends).
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui/conversation/composer/image_viewer_model.h"
#include "ui/conversation/composer/image_viewer_rules.h"
#include "ui/conversation/tests/conversation_test_support.h"
#include "ui/conversation/tests/view_test_support.h"

namespace varn::ui::conversation {
namespace image_viewer_test {

// --- zoom --------------------------------------------------------------------------------

TEST(ImageViewerZoom, OpensClampedPinchesFromItsOwnFactorAndToggles) {
  struct Opening {
    double initial, expected;
  };
  for (const Opening& o : {Opening{0.5, 1}, Opening{10, 6}, Opening{2, 2}, Opening{NAN, 1}, Opening{-INFINITY, 1}}) {
    const ImageViewerZoom zoom(o.initial);
    EXPECT_EQ(zoom.scale, o.expected) << o.initial;
    EXPECT_EQ(zoom.initialScale, o.expected) << o.initial;
  }
  // A pinch begun at 2.5 takes its own factor, not a product with the scale.
  ImageViewerZoom zoom(2.5);
  zoom.pinchChanged(0.5);
  EXPECT_EQ(zoom.scale, 1);
  zoom.pinchChanged(1.5);
  EXPECT_EQ(zoom.scale, 1.5);
  zoom.pinchChanged(9);
  EXPECT_EQ(zoom.scale, 6);
  zoom.pinchChanged(NAN);
  EXPECT_EQ(zoom.scale, 1);
  zoom.pinchEnded();
  EXPECT_EQ(zoom.scale, 1);
  zoom.doubleTap();
  EXPECT_EQ(zoom.scale, 2.5);
  EXPECT_EQ(ImageViewer::accessibilityValueKey(zoom.scale), "image_viewer.a11y.zoomed");
  zoom.doubleTap();
  EXPECT_EQ(zoom.scale, 1);
  EXPECT_EQ(ImageViewer::accessibilityValueKey(zoom.scale), "surface.original_size");
  zoom.pinchChanged(1.2);
  zoom.doubleTap();  // any zoom above 1 returns to 1
  EXPECT_EQ(zoom.scale, 1);
  EXPECT_EQ(ImageViewer::accessibilityValueKey(1.0001), "image_viewer.a11y.zoomed");

  EXPECT_EQ(ImageViewer::content(true, true), ImageViewerContent::image);
  EXPECT_EQ(ImageViewer::content(false, true), ImageViewerContent::loading);
  EXPECT_EQ(ImageViewer::content(false, false), ImageViewerContent::missing);
  EXPECT_EQ(ImageViewer::imageIdentifier(true), "image-viewer.preview");
  EXPECT_EQ(ImageViewer::imageIdentifier(false), "fixture.image-viewer.image");
}

// --- the view model, decoding off the interface thread ---------------------------------------

support::Bytes png(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(10, 120, 200));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return support::Bytes(bytes.begin(), bytes.end());
}

support::Bytes text(const std::string& s) { return support::Bytes(s.begin(), s.end()); }

struct ImageViewerFlows : ::testing::Test {
  conversation_testing::Views views;  // the application and English texts
  testing::ViewExecutors run;

  // A decode still on the decoder's thread holds the background executor's
  // work until it answers: let every one end before the executors go.
  void TearDown() override {
    run.background.run_for(std::chrono::seconds(60));
    run.settle();
  }

  std::unique_ptr<ImageViewerModel> viewer(std::optional<support::Bytes> bytes, bool loading = false,
                                           bool preview = false) {
    return std::make_unique<ImageViewerModel>("photo.png", std::move(bytes), 1, loading, preview, run.tasks());
  }
  // Runs the executors until the decode has answered (the decoder works on a
  // thread of its own); the bound only catches a hang.
  void decodeDone(const ImageViewerModel& model) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (model.decoding() && std::chrono::steady_clock::now() < giveUp) {
      run.settle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(model.decoding());
  }
};

// A zoomed picture moves as far as its scaled, fitted size overhangs the
// stage; at 1, or without a picture, it stays centred.
TEST(ImageViewerPan, ReachesAsFarAsTheScaledPictureOverhangs) {
  struct Case {
    const char* name;
    double imageWidth, imageHeight, stageWidth, stageHeight, scale;
    ImageViewerPan limit;
  };
  const Case cases[] = {
      {"at 1", 400, 300, 400, 300, 1, {0, 0}},
      {"twice a picture that fills the stage", 400, 300, 400, 300, 2, {200, 150}},
      {"a wide picture fitted to the width", 800, 200, 400, 400, 2, {200, 0}},  // 400 x 100 drawn, 800 x 200 zoomed
      {"a wide picture zoomed past the stage's height", 800, 200, 400, 400, 6, {1000, 100}},
      {"no picture", 0, 0, 400, 300, 3, {0, 0}},
      {"no stage yet", 400, 300, 0, 0, 3, {0, 0}},
      {"a scale that is no number", 400, 300, 400, 300, NAN, {0, 0}},
  };
  for (const Case& c : cases) {
    const auto limit = ImageViewerPan::limit(c.imageWidth, c.imageHeight, c.stageWidth, c.stageHeight, c.scale);
    EXPECT_DOUBLE_EQ(limit.x, c.limit.x) << c.name;
    EXPECT_DOUBLE_EQ(limit.y, c.limit.y) << c.name;
    EXPECT_EQ((ImageViewerPan{5000, -5000}.clamped(limit)), (ImageViewerPan{limit.x, -limit.y})) << c.name;
  }
  EXPECT_EQ((ImageViewerPan{NAN, 20}.clamped({100, 10})), (ImageViewerPan{0, 10}));
}

TEST_F(ImageViewerFlows, AZoomedImagePansWithinItsReachAndComesBackAtOne) {
  QImage picture(400, 300, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  ImageViewerModel viewer(QStringLiteral("photo.png"), std::nullopt, 1, false, false, run.tasks());
  viewer.setPreparedImage(picture);
  viewer.setStageSize(400, 300);
  viewer.panTo(50, 50);
  EXPECT_EQ(viewer.panX(), 0) << "at 1 the picture stays centred";
  viewer.doubleTap();  // 2.5: 1000 x 750 over 400 x 300
  viewer.panTo(-120, 400);
  EXPECT_EQ(viewer.panX(), -120);
  EXPECT_EQ(viewer.panY(), 225);
  viewer.pinchChanged(1.5);  // 600 x 450: the reach shrinks and the picture with it
  EXPECT_EQ(viewer.panX(), -100);
  EXPECT_EQ(viewer.panY(), 75);
  viewer.doubleTap();
  EXPECT_EQ(viewer.panX(), 0);
  EXPECT_EQ(viewer.panY(), 0);
}

TEST_F(ImageViewerFlows, BytesDecodeOffTheInterfaceThread) {
  auto model = viewer(png(48, 32));
  // Nothing decoded on the interface thread: until the decoder answers the
  // viewer shows its progress indicator.
  EXPECT_EQ(model->content(), "loading");
  EXPECT_TRUE(model->image().isNull());
  decodeDone(*model);
  EXPECT_EQ(model->content(), "image");
  EXPECT_EQ(model->image().size(), QSize(48, 32));
  EXPECT_EQ(model->image().pixelColor(5, 5), QColor(10, 120, 200));
  EXPECT_EQ(model->imageIdentifier(), "fixture.image-viewer.image");
  EXPECT_EQ(model->accessibilityValue(), "Original size");
  model->doubleTap();
  EXPECT_EQ(model->accessibilityValue(), "Zoomed in");
  // The fetch moving on keeps the zoom.
  model->setShowingPreview(true);
  model->setImageData(png(20, 20));
  decodeDone(*model);
  EXPECT_EQ(model->scale(), 2.5);
  EXPECT_EQ(model->imageIdentifier(), "image-viewer.preview");
}

TEST_F(ImageViewerFlows, WhatShowsWithoutADecodedImage) {
  auto broken = viewer(text("not a picture"));
  decodeDone(*broken);
  EXPECT_EQ(broken->content(), "missing");
  EXPECT_TRUE(broken->showsMissing());
  EXPECT_FALSE(broken->showsImage() || broken->showsLoading());
  auto coming = viewer(std::nullopt, true);
  EXPECT_EQ(coming->content(), "loading");
  EXPECT_TRUE(coming->showsLoading());
  coming->setLoading(false);
  EXPECT_EQ(coming->content(), "missing");
  // An image already decoded shows whatever the bytes are.
  QImage prepared(8, 8, QImage::Format_RGBA8888);
  prepared.fill(Qt::red);
  broken->setPreparedImage(prepared);
  EXPECT_EQ(broken->content(), "image");
  EXPECT_EQ(broken->image().size(), QSize(8, 8));
  auto none = viewer(std::nullopt);
  none->setPreparedImage(prepared);
  EXPECT_EQ(none->content(), "image");
  EXPECT_TRUE(none->showsImage());
}

TEST_F(ImageViewerFlows, AReplacedOrAbandonedDecodeWritesNothing) {
  auto model = viewer(png(64, 64));
  model->setImageData(text("garbage"));  // the newer bytes decide
  decodeDone(*model);
  // The first decode may answer after the second: it is dropped either way.
  for (int i = 0; i < 50; ++i) {
    run.settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(model->content(), "missing");
  EXPECT_TRUE(model->image().isNull());

  auto gone = viewer(png(64, 64));
  gone.reset();  // closed while it decodes: the answer finds no viewer
  run.background.run_for(std::chrono::seconds(60));
  run.settle();
}

}  // namespace image_viewer_test
}  // namespace varn::ui::conversation
