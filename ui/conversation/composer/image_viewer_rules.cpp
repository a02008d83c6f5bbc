#include "ui/conversation/composer/image_viewer_rules.h"

#include <algorithm>

namespace varn::ui::conversation {

namespace {

double clampScale(double scale) {
  if (!(scale >= ImageViewerZoom::minimumScale)) return ImageViewerZoom::minimumScale;  // below 1 or NaN
  return std::min(scale, ImageViewerZoom::maximumScale);
}

}  // namespace

ImageViewerZoom::ImageViewerZoom(double initial) : initialScale(clampScale(initial)), scale(initialScale) {}

void ImageViewerZoom::pinchChanged(double factor) { scale = clampScale(factor); }

void ImageViewerZoom::pinchEnded() { scale = std::max(scale, minimumScale); }

void ImageViewerZoom::doubleTap() { scale = scale > minimumScale ? minimumScale : doubleTapScale; }

namespace ImageViewer {

ImageViewerContent content(bool hasDisplayedImage, bool loading) {
  if (hasDisplayedImage) return ImageViewerContent::image;
  return loading ? ImageViewerContent::loading : ImageViewerContent::missing;
}

std::string_view imageIdentifier(bool showingPreview) {
  return showingPreview ? "image-viewer.preview" : "fixture.image-viewer.image";
}

std::string_view accessibilityValueKey(double scale) {
  return scale > ImageViewerZoom::minimumScale ? "image_viewer.a11y.zoomed" : "surface.original_size";
}

}  // namespace ImageViewer

}  // namespace varn::ui::conversation
