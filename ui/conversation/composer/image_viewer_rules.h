#pragma once
// The full-screen image viewer's rules: its zoom between 1 and 6 times (a
// pinch sets the scale from its own factor, measured from the start of that
// pinch; a double tap toggles 2.5 times), what it shows (the image, a
// progress indicator while the caller still fetches, or the missing state)
// and its identifiers and accessibility value. Plain values.

#include <string_view>

namespace varn::ui::conversation {

enum class ImageViewerContent { image, loading, missing };

struct ImageViewerZoom {
  static constexpr double minimumScale = 1;
  static constexpr double maximumScale = 6;
  static constexpr double doubleTapScale = 2.5;

  // The scale the viewer opens with, clamped to 1...6 (not a number: 1).
  explicit ImageViewerZoom(double initialScale = 1);

  double initialScale = 1;
  double scale = 1;

  // A pinch's magnification factor since it began.
  void pinchChanged(double factor);
  void pinchEnded();
  void doubleTap();
  bool zoomed() const { return scale > 1; }
  friend bool operator==(const ImageViewerZoom&, const ImageViewerZoom&) = default;
};

// Where a zoomed image stands: moved from the stage's centre by the
// reader's drags, never so far that an edge of the scaled picture (fitted
// to the stage, then scaled) comes inside the stage; at 1 it stays centred.
struct ImageViewerPan {
  double x = 0;
  double y = 0;
  friend bool operator==(const ImageViewerPan&, const ImageViewerPan&) = default;

  // The farthest the picture may move each way.
  static ImageViewerPan limit(double imageWidth, double imageHeight, double stageWidth, double stageHeight, double scale);
  // The offset kept within `limit` each way.
  ImageViewerPan clamped(const ImageViewerPan& limit) const;
};

namespace ImageViewer {

ImageViewerContent content(bool hasDisplayedImage, bool loading);
// "image-viewer.preview" while a reduced preview is shown, else
// "fixture.image-viewer.image".
std::string_view imageIdentifier(bool showingPreview);
// The key of the image's accessibility value: "image_viewer.a11y.zoomed"
// above 1, else "surface.original_size".
std::string_view accessibilityValueKey(double scale);

}  // namespace ImageViewer

}  // namespace varn::ui::conversation
