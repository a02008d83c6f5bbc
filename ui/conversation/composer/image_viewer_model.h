#pragma once
// The full-screen image viewer's view model: one image with its name, the
// zoom, and what it shows. Encoded bytes are decoded off the interface
// thread through the attachment transcoder's display decode (the side and
// pixel limits and the orientation apply there), whether or not the caller
// knows their size; an image already decoded is shown in preference. Each
// new image supersedes a decode still running, which then writes nothing.
// `ImageViewerImageItem` draws the image, fitted and centred.

#include <QImage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

#include "support/bytes.h"
#include "ui/conversation/composer/image_viewer_rules.h"
#include "ui/conversation/localized_text.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

class ImageViewerModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString name READ name NOTIFY changed)
  Q_PROPERTY(double scale READ scale NOTIFY changed)
  // "image", "loading" or "missing"; and which of them shows.
  Q_PROPERTY(QString content READ content NOTIFY changed)
  Q_PROPERTY(bool showsImage READ showsImage NOTIFY changed)
  Q_PROPERTY(bool showsLoading READ showsLoading NOTIFY changed)
  Q_PROPERTY(bool showsMissing READ showsMissing NOTIFY changed)
  Q_PROPERTY(QImage image READ image NOTIFY changed)
  Q_PROPERTY(QString imageIdentifier READ imageIdentifier NOTIFY changed)
  Q_PROPERTY(QString accessibilityValue READ accessibilityValue NOTIFY changed)
  // Where the zoomed image stands, moved from the centre of the stage.
  Q_PROPERTY(double panX READ panX NOTIFY changed)
  Q_PROPERTY(double panY READ panY NOTIFY changed)

 public:
  ImageViewerModel(QString name, std::optional<support::Bytes> imageData, double initialScale, bool loading,
                   bool showingPreview, const ViewTasks& tasks, QObject* parent = nullptr);

  // The presenter's fetch moved on; the zoom stays.
  void setImageData(std::optional<support::Bytes> imageData);
  void setPreparedImage(QImage image);
  void setLoading(bool loading);
  void setShowingPreview(bool showingPreview);

  const ImageViewerZoom& zoom() const { return zoom_; }
  ImageViewerContent contentKind() const;
  bool decoding() const { return decoding_; }

  QString name() const { return name_; }
  double scale() const { return zoom_.scale; }
  QString content() const;
  bool showsImage() const { return contentKind() == ImageViewerContent::image; }
  bool showsLoading() const { return contentKind() == ImageViewerContent::loading; }
  bool showsMissing() const { return contentKind() == ImageViewerContent::missing; }
  QImage image() const { return prepared_.isNull() ? decoded_ : prepared_; }
  QString imageIdentifier() const { return qs(ImageViewer::imageIdentifier(showingPreview_)); }
  QString accessibilityValue() const;

  Q_INVOKABLE void pinchChanged(double factor);
  Q_INVOKABLE void pinchEnded();
  Q_INVOKABLE void doubleTap();
  double panX() const { return pan_.x; }
  double panY() const { return pan_.y; }
  // The stage the image is fitted to, as laid out.
  Q_INVOKABLE void setStageSize(double width, double height);
  // A drag of the zoomed image: it stands `x`, `y` from the centre, as far
  // as the picture reaches.
  Q_INVOKABLE void panTo(double x, double y);

 Q_SIGNALS:
  void changed();

 private:
  void decoded(std::uint64_t generation, QImage image);
  // After any change of the zoom, the image or the stage.
  void followPan();

  ViewTasks tasks_;
  QString name_;
  ImageViewerZoom zoom_;
  bool loading_ = false;
  bool showingPreview_ = false;
  QImage prepared_;
  QImage decoded_;
  bool decoding_ = false;
  std::uint64_t generation_ = 0;
  double stageWidth_ = 0;
  double stageHeight_ = 0;
  ImageViewerPan pan_;
};

}  // namespace varn::ui::conversation
