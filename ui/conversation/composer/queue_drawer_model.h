#pragma once
// The queue drawer's view model, and the owner that connects the drawer's
// gestures one to one to its controller: the waiting inputs as a pending
// queue list, the drawer's frame over the composer from the controller's
// progress, and the drags of its three surfaces claimed by
// QueueDrawerGestures. The spring advances once a frame on a precise 16 ms
// timer while it animates, by the time the injected clock says has passed;
// the stale-claim watchdog waits on that clock too.

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ui/conversation/composer/pending_queue_model.h"
#include "ui/conversation/composer/queue_drawer_controller.h"
#include "ui/conversation/composer/queue_drawer_gestures.h"
#include "ui/conversation/view_tasks.h"

namespace varn::support {
template <class T>
class ScopedTask;
}

namespace varn::ui::conversation {

class QueueDrawerModel : public QObject {
  Q_OBJECT
  // The list of the waiting inputs, with no input in editing and no
  // revealed row actions.
  Q_PROPERTY(QObject* queue READ queue CONSTANT)
  Q_PROPERTY(int waitingCount READ waitingCount NOTIFY changed)
  Q_PROPERTY(double progress READ progress NOTIFY changed)
  // The drawer's rectangle in the composer's coordinates.
  Q_PROPERTY(double frameX READ frameX NOTIFY changed)
  Q_PROPERTY(double frameY READ frameY NOTIFY changed)
  Q_PROPERTY(double frameWidth READ frameWidth NOTIFY changed)
  Q_PROPERTY(double frameHeight READ frameHeight NOTIFY changed)
  Q_PROPERTY(bool showsShadow READ showsShadow NOTIFY changed)
  Q_PROPERTY(bool scrollEnabled READ scrollEnabled NOTIFY changed)
  Q_PROPERTY(bool acceptsHits READ acceptsHits NOTIFY changed)
  Q_PROPERTY(bool dragging READ dragging NOTIFY changed)
  Q_PROPERTY(QString accessibilityLabel READ accessibilityLabel NOTIFY changed)
  // The rows the open drawer shows before its list scrolls.
  Q_PROPERTY(int visibleRowCount READ visibleRowCount CONSTANT)
  // The owner's room holds the open drawer's first row whole: else it does
  // not rise at all (it stands behind the composer, unseen).
  Q_PROPERTY(bool rises READ rises NOTIFY changed)

 public:
  QueueDrawerModel(std::vector<domain::QueuedInput> items, std::optional<PendingQueueActions> actions,
                   std::set<std::string> sendNowEligibleIDs, bool reduceMotion, const ViewTasks& tasks,
                   QObject* parent = nullptr);
  ~QueueDrawerModel() override;

  // Every queued input of the conversation; only the waiting ones are listed.
  void update(std::vector<domain::QueuedInput> items, std::optional<PendingQueueActions> actions,
              std::set<std::string> sendNowEligibleIDs);

  // Where the listed inputs' attachment lines fetch their pictures.
  void setAttachmentChannel(std::shared_ptr<surfaces::AttachmentResourceChannel> channel) {
    queue_->setAttachmentChannel(std::move(channel));
  }

  const QueueDrawerController& controller() const { return controller_; }
  const QueueDrawerGestures& gestures() const { return gestures_; }
  PendingQueueModel* queueModel() const { return queue_; }

  QObject* queue() const;
  int waitingCount() const { return static_cast<int>(waitingIDs_.size()); }
  double progress() const { return controller_.displayedProgress(); }
  double frameX() const { return frame().x; }
  double frameY() const { return frame().y; }
  double frameWidth() const { return frame().width; }
  double frameHeight() const { return frame().height; }
  bool showsShadow() const { return frame().showsShadow; }
  bool scrollEnabled() const { return controller_.scrollEnabled(); }
  bool acceptsHits() const;
  bool dragging() const { return gestures_.activeDrag().has_value(); }
  static int visibleRowCount() { return QueueDrawerLayout::visibleRowCount; }
  // How far the open drawer's top stands above the composer's.
  double openTravel() const { return openTravel_; }
  bool rises() const { return rises_; }
  // "composer.a11y.queue" with the number of waiting inputs.
  QString accessibilityLabel() const;

  // The drawer was first shown: it starts closed whatever waits.
  Q_INVOKABLE void appeared();
  Q_INVOKABLE void setComposerRect(double x, double y, double width, double height);
  // What the drawer measured of itself: its grabber's row, its list's whole
  // content and the height of the list's first rows up to the drawer's row
  // count (the whole content when it lists fewer); and the most its owner
  // lets it rise (infinite: no bound), and its first row's height. The
  // open drawer rises by the grabber and the list's expanded height, so
  // that its last row ends at the composer's top edge, its rows' budget cut
  // to the room (the list scrolls), never above it; a room that cannot
  // hold the first row whole lets it rise not at all. Until it is told, it
  // rises by the default travel.
  Q_INVOKABLE void setListMeasure(double grabber, double contentHeight, double rowBudget, double maximumRise,
                                  double firstRow);
  Q_INVOKABLE void setReduceMotion(bool reduceMotion);
  // The list stands at its top: read by the next drag's owner only, so it
  // tells no change.
  Q_INVOKABLE void setListAtTop(bool atTop);
  Q_INVOKABLE void listTouchBegan();
  Q_INVOKABLE void listTouchEnded();
  // A finger's translation on "grabber", "list" or "body" from where it came
  // down, and its velocity in points per second (for the predicted end).
  Q_INVOKABLE void dragChanged(const QString& surface, double dx, double dy, double vx, double vy);
  Q_INVOKABLE void dragEnded(const QString& surface, double dx, double dy, double vx, double vy);
  Q_INVOKABLE void chipTapped();
  // Opens or closes the drawer as it shows: one that does not rise shows
  // closed, and opens.
  Q_INVOKABLE void chipToggled();
  Q_INVOKABLE void chipDragEnded(double dx, double dy);
  // One frame: the spring moves by the time passed since the last frame.
  Q_INVOKABLE void frameTick();

 Q_SIGNALS:
  void changed();

 private:
  QueueDrawerFrame frame() const { return controller_.frame(composer_, openTravel_); }
  QueueDrawerDragValue value(double dx, double dy, double vx, double vy) const;
  // After a change: the frame timer runs exactly while the spring animates
  // and no finger tracks; the watchdog ends with the list's claim.
  void afterMotion();
  void refresh();
  void startWatchdog();

  ViewTasks tasks_;
  PendingQueueModel* queue_ = nullptr;  // a child
  QueueDrawerController controller_;
  QueueDrawerGestures gestures_;
  QueueDrawerRect composer_;
  double openTravel_ = QueueDrawerGeometry::openTravel;
  bool rises_ = true;
  std::vector<std::string> waitingIDs_;
  QTimer frames_;
  support::Instant lastFrame_{};
  std::unique_ptr<support::ScopedTask<void>> watchdog_;
};

}  // namespace varn::ui::conversation
