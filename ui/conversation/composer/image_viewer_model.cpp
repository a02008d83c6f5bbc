/*
 * Holds what an image viewer shows: the picture, its zoom and pan, and whether to show the image,
 * a loading state or a missing one. Encoded bytes are decoded by a background task, whose result
 * is posted back to the main executor and taken only if no newer bytes were set meanwhile.
 * Whatever can change the picture, the zoom or the stage size clamps the pan again before the
 * change signal goes out, so listeners read a pan that fits.
 */
#include "ui/conversation/composer/image_viewer_model.h"

#include <QPointer>

#include <boost/asio/post.hpp>

#include "support/task_handle.h"
#include "ui/conversation/decoded_image.h"

namespace varn::ui::conversation {

ImageViewerModel::ImageViewerModel(QString name, std::optional<support::Bytes> imageData, double initialScale,
                                   bool loading, bool showingPreview, const ViewTasks& tasks, QObject* parent)
    : QObject(parent),
      tasks_(tasks),
      name_(std::move(name)),
      zoom_(initialScale),
      loading_(loading),
      showingPreview_(showingPreview) {
  setImageData(std::move(imageData));
}

void ImageViewerModel::setImageData(std::optional<support::Bytes> imageData) {
  // Counted up even when the data is cleared, so a decode still running cannot bring the old image
  // back. If generation 2 is set while 1 decodes, the result of 1 arrives, differs from 2 and is
  // dropped.
  const std::uint64_t generation = ++generation_;
  decoded_ = QImage();
  decoding_ = imageData.has_value();
  followPan();
  if (imageData) {
    // The task captures copies of the executors and a guarded pointer, not `this`, because the
    // model may be destroyed while it runs.
    support::spawn(tasks_.background, [guard = QPointer<ImageViewerModel>(this), main = tasks_.main,
                                       background = tasks_.background, generation,
                                       bytes = std::move(*imageData)]() mutable -> support::Task<void> {
      std::optional<QImage> decoded;
      try {
        decoded = co_await decodeImageForDisplay(std::move(bytes), background);
      } catch (const std::exception&) {
        decoded.reset();  // undecodable: the missing state (nothing holds this task to cancel it)
      }
      // A failed decode is handed on as a null image, so that decoded() still runs and ends the
      // loading state.
      QImage image = decoded ? std::move(*decoded) : QImage();
      boost::asio::post(main, [guard, generation, image = std::move(image)]() mutable {
        // The guard is tested here, in the handler on the main executor, and not in the background
        // task, where the model could go away between test and use.
        if (guard) guard->decoded(generation, std::move(image));
      });
    });
  }
  Q_EMIT changed();
}

void ImageViewerModel::decoded(std::uint64_t generation, QImage image) {
  if (generation != generation_) return;  // a newer image took its place
  decoded_ = std::move(image);
  decoding_ = false;
  followPan();
  Q_EMIT changed();
}

// Leaves the generation alone, so a decode under way still delivers its result.
void ImageViewerModel::setPreparedImage(QImage image) {
  prepared_ = std::move(image);
  followPan();
  Q_EMIT changed();
}

void ImageViewerModel::setLoading(bool loading) {
  if (loading_ == loading) return;
  loading_ = loading;
  Q_EMIT changed();
}

void ImageViewerModel::setShowingPreview(bool showingPreview) {
  if (showingPreview_ == showingPreview) return;
  showingPreview_ = showingPreview;
  Q_EMIT changed();
}

ImageViewerContent ImageViewerModel::contentKind() const {
  // A decode still running counts as loading: the bytes are there, their
  // pixels not yet.
  return ImageViewer::content(!image().isNull(), loading_ || decoding_);
}

QString ImageViewerModel::content() const {
  switch (contentKind()) {
    case ImageViewerContent::image: return QStringLiteral("image");
    case ImageViewerContent::loading: return QStringLiteral("loading");
    case ImageViewerContent::missing: break;
  }
  return QStringLiteral("missing");
}

QString ImageViewerModel::accessibilityValue() const {
  return keyText(ImageViewer::accessibilityValueKey(zoom_.scale));
}

void ImageViewerModel::pinchChanged(double factor) {
  zoom_.pinchChanged(factor);
  followPan();
  Q_EMIT changed();
}

void ImageViewerModel::pinchEnded() {
  zoom_.pinchEnded();
  followPan();
  Q_EMIT changed();
}

void ImageViewerModel::doubleTap() {
  zoom_.doubleTap();
  followPan();
  Q_EMIT changed();
}

// The limit depends on picture size, stage size and scale, so each method that may change one of
// them calls this.
void ImageViewerModel::followPan() {
  const QImage shown = image();
  pan_ = pan_.clamped(ImageViewerPan::limit(shown.width(), shown.height(), stageWidth_, stageHeight_, zoom_.scale));
}

void ImageViewerModel::setStageSize(double width, double height) {
  if (width == stageWidth_ && height == stageHeight_) return;
  stageWidth_ = width;
  stageHeight_ = height;
  followPan();
  Q_EMIT changed();
}

// Takes an absolute position, not a step. The comparison comes after clamping, so pushing on
// against an edge emits nothing: with the limit at 50 and the pan there, a request for 80 ends at
// 50 again.
void ImageViewerModel::panTo(double x, double y) {
  const ImageViewerPan before = pan_;
  pan_ = ImageViewerPan{x, y};
  followPan();
  if (pan_ != before) Q_EMIT changed();
}

}  // namespace varn::ui::conversation
