#pragma once
// The images a user sent with a message, as the row's strip of small rounded
// squares. While its window is shown, a square requests a preview at its
// own pixel size (side × display scale, rounded up) from the channel, decodes
// it off the interface thread and shows a placeholder until it has one; the
// preview then stays for the square's life. A tap opens the viewer, which
// fetches the full image only while it is open and drops it when closed.
//
// Every picture is decoded by `decodeImageForDisplay`, whether or not the
// channel knows the image's byte count: bytes from a host are never decoded
// on the interface thread. The count only names the square for automation.
//
// A fetch that the square's window hiding (or the square going) cancels
// writes nothing. Main thread only.

#include <QImage>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/task_handle.h"
#include "ui/conversation/message/message_row_rules.h"
#include "ui/conversation/view_tasks.h"

namespace varn::surfaces {
class AttachmentResourceChannel;
}

namespace varn::ui::conversation {

class ImageViewerModel;

class SentImageSquareModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString ref READ ref CONSTANT)
  Q_PROPERTY(QString name READ name CONSTANT)
  Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel CONSTANT)
  Q_PROPERTY(double side READ side CONSTANT)
  Q_PROPERTY(double radius READ radius CONSTANT)
  // Empty when the channel has no byte count for the image.
  Q_PROPERTY(QString identifier READ identifier NOTIFY previewChanged)
  Q_PROPERTY(QImage preview READ preview NOTIFY previewChanged)
  Q_PROPERTY(bool hasPreview READ hasPreview NOTIFY previewChanged)
  Q_PROPERTY(double displayScale READ displayScale WRITE setDisplayScale NOTIFY displayScaleChanged)
  // The square's window is shown (its scene active): the preview loads.
  Q_PROPERTY(bool sceneActive READ sceneActive WRITE setSceneActive NOTIFY sceneActiveChanged)
  Q_PROPERTY(bool showViewer READ showViewer NOTIFY viewerChanged)
  Q_PROPERTY(bool detailLoading READ detailLoading NOTIFY viewerChanged)
  // What the viewer shows: the full image, or the preview while the full
  // one loads.
  Q_PROPERTY(QImage viewerImage READ viewerImage NOTIFY viewerChanged)
  Q_PROPERTY(bool viewerHasImage READ viewerHasImage NOTIFY viewerChanged)
  Q_PROPERTY(bool viewerShowingPreview READ viewerShowingPreview NOTIFY viewerChanged)
  // The open viewer's own model (its zoom lives there); null while closed.
  Q_PROPERTY(QObject* viewer READ viewer NOTIFY viewerChanged)

 public:
  SentImageSquareModel(MessageRowRules::SentImageSquare square, double side, double radius,
                       std::shared_ptr<surfaces::AttachmentResourceChannel> channel, std::string hostID,
                       const ViewTasks& tasks, QObject* parent = nullptr);
  ~SentImageSquareModel() override;

  const MessageRowRules::SentImageSquare& input() const { return square_; }
  QString ref() const { return qs(square_.ref); }
  QString name() const { return qs(square_.name); }
  QString accessibilityLabel() const;
  double side() const { return side_; }
  double radius() const { return radius_; }
  QString identifier() const;
  QImage preview() const { return preparedPreview_.value_or(QImage()); }
  bool hasPreview() const { return preparedPreview_.has_value(); }
  double displayScale() const { return displayScale_; }
  void setDisplayScale(double scale);
  bool sceneActive() const { return sceneActive_; }
  void setSceneActive(bool active);
  bool showViewer() const { return showViewer_; }
  bool detailLoading() const { return detailLoading_; }
  QImage viewerImage() const;
  bool viewerHasImage() const { return !viewerImage().isNull(); }
  bool viewerShowingPreview() const { return detailLoading_ && !detail_; }
  QObject* viewer() const;

  Q_INVOKABLE void openViewer();
  Q_INVOKABLE void dismissViewer();

 Q_SIGNALS:
  void previewChanged();
  void viewerChanged();
  void displayScaleChanged();
  void sceneActiveChanged();

 private:
  struct Fetched {
    std::optional<support::Bytes> bytes;
    std::optional<QImage> image;
  };
  // Restarts the preview's task (scene phase changes) and the viewer's.
  void restartPreview();
  void restartDetail();
  support::TaskHandle<void> load(std::optional<std::int64_t> previewPixels);
  void apply(bool preview, Fetched fetched);
  // The viewer follows the fetch without losing its zoom.
  void updateViewer();

  MessageRowRules::SentImageSquare square_;
  double side_;
  double radius_;
  std::shared_ptr<surfaces::AttachmentResourceChannel> channel_;
  std::string hostID_;
  ViewTasks tasks_;
  double displayScale_ = 1;
  bool sceneActive_ = false;
  std::optional<support::Bytes> bytes_;
  std::optional<support::Bytes> detail_;
  std::optional<QImage> preparedPreview_;
  std::optional<QImage> preparedDetail_;
  bool detailLoading_ = false;
  bool showViewer_ = false;
  std::unique_ptr<ImageViewerModel> viewer_;
  support::ScopedTask<void> previewTask_;
  support::ScopedTask<void> detailTask_;
};

// The strip: one square per image of the layout, in drawing order, the
// squares kept while their references stay. Every square's model is kept;
// the view makes items for those near its viewport.
class SentImageStripModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(double side READ side NOTIFY changed)
  Q_PROPERTY(double gap READ gap NOTIFY changed)
  Q_PROPERTY(int count READ count NOTIFY changed)
  Q_PROPERTY(QVariantList squares READ squares NOTIFY changed)

 public:
  SentImageStripModel(std::shared_ptr<surfaces::AttachmentResourceChannel> channel, std::string hostID,
                      const ViewTasks& tasks, QObject* parent = nullptr);
  ~SentImageStripModel() override;

  void update(const renderer::UserSentImageLayout& layout, const std::vector<renderer::FileThumbModel>& thumbs);

  const std::shared_ptr<surfaces::AttachmentResourceChannel>& channel() const { return channel_; }
  const std::string& hostID() const { return hostID_; }
  double side() const { return side_; }
  double gap() const { return gap_; }
  int count() const { return static_cast<int>(squares_.size()); }
  QVariantList squares() const;
  const std::vector<std::unique_ptr<SentImageSquareModel>>& squareModels() const { return squares_; }

 Q_SIGNALS:
  void changed();

 private:
  std::shared_ptr<surfaces::AttachmentResourceChannel> channel_;
  std::string hostID_;
  ViewTasks tasks_;
  double side_ = 0;
  double gap_ = 0;
  std::vector<MessageRowRules::SentImageSquare> inputs_;
  std::vector<std::unique_ptr<SentImageSquareModel>> squares_;
};

}  // namespace varn::ui::conversation
