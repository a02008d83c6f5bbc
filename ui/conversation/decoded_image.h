#pragma once
// Pictures from hosts as the views show them. Bytes from outside are decoded
// only by surfaces' `decodeForDisplay` (JPEG, PNG and HEIC, within its pixel
// limits, on its own queue) and turned into a `QImage` on the background
// executor, never on the interface thread; `DecodedImageItem` draws one,
// filling or fitting its bounds, with rounded corners.

#include <QImage>
#include <QQuickPaintedItem>

#include <optional>

#include "support/bytes.h"
#include "support/task.h"

namespace varn::ui::conversation {

// None when the bytes are no complete image within the limits, or the task
// was cancelled.
support::Task<std::optional<QImage>> decodeImageForDisplay(support::Bytes bytes, support::Executor background);

class DecodedImageItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY changed)
  // Fills the bounds and cuts the overflow (true), or fits inside them.
  Q_PROPERTY(bool fills READ fills WRITE setFills NOTIFY changed)
  Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY changed)

 public:
  explicit DecodedImageItem(QQuickItem* parent = nullptr);
  QImage image() const { return image_; }
  void setImage(const QImage& image);
  bool fills() const { return fills_; }
  void setFills(bool fills);
  double radius() const { return radius_; }
  void setRadius(double radius);
  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void changed();

 private:
  QImage image_;
  bool fills_ = true;
  double radius_ = 0;
};

}  // namespace varn::ui::conversation
