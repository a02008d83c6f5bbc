#include "ui/conversation/composer/image_viewer_rules.h"

#include <algorithm>
#include <cmath>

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

ImageViewerPan ImageViewerPan::limit(double imageWidth, double imageHeight, double stageWidth, double stageHeight,
                                     double scale) {
  const bool sized = std::isfinite(imageWidth) && std::isfinite(imageHeight) && std::isfinite(stageWidth) &&
                     std::isfinite(stageHeight) && std::isfinite(scale) && imageWidth > 0 && imageHeight > 0 &&
                     stageWidth > 0 && stageHeight > 0;
  if (!sized || scale <= 1) return {};
  const double fit = std::min(stageWidth / imageWidth, stageHeight / imageHeight);
  return ImageViewerPan{std::max(0.0, (imageWidth * fit * scale - stageWidth) / 2),
                        std::max(0.0, (imageHeight * fit * scale - stageHeight) / 2)};
}

ImageViewerPan ImageViewerPan::clamped(const ImageViewerPan& limit) const {
  const auto one = [](double value, double reach) { return std::isfinite(value) ? std::clamp(value, -reach, reach) : 0; };
  return ImageViewerPan{one(x, limit.x), one(y, limit.y)};
}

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
