/*
 * Connects the queue drawer's view to its state: view events come in as plain numbers, pass
 * through gestures_ where they are drags, and change controller_, whose spring a frame timer
 * advances. Gesture callbacks run inside the call that feeds them, so controller_ is already up to
 * date when that call goes on to afterMotion(). That step drops an idle watchdog, starts or stops
 * the frame timer and emits changed(). Setters for geometry and reduced motion emit changed()
 * themselves, and only when a value differs.
 */
#include "ui/conversation/composer/queue_drawer_model.h"

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "support/task_handle.h"

namespace varn::ui::conversation {

namespace {

// An unknown name gives nullopt, on which dragChanged() and dragEnded() ignore the event.
std::optional<QueueDrawerSurface> surfaceNamed(const QString& name) {
  if (name == QLatin1String("grabber")) return QueueDrawerSurface::grabber;
  if (name == QLatin1String("list")) return QueueDrawerSurface::list;
  if (name == QLatin1String("body")) return QueueDrawerSurface::body;
  return std::nullopt;
}

std::vector<std::string> idsOf(const std::vector<domain::QueuedInput>& items) {
  std::vector<std::string> ids;
  for (const domain::QueuedInput& item : items) ids.push_back(item.id);
  return ids;
}

double seconds(support::Duration duration) { return std::chrono::duration<double>(duration).count(); }

}  // namespace

// The first identifiers go to gestures_ here, so that the first update() is compared with them and
// can count as a change. The controller gets no count yet; appeared() passes it.
QueueDrawerModel::QueueDrawerModel(std::vector<domain::QueuedInput> items, std::optional<PendingQueueActions> actions,
                                   std::set<std::string> sendNowEligibleIDs, bool reduceMotion,
                                   const ViewTasks& tasks, QObject* parent)
    : QObject(parent),
      tasks_(tasks),
      // The gestures call back synchronously, inside this model's own calls.
      gestures_(QueueDrawerGestures::Callbacks{
          [this](QueueDrawerDragSurface surface, bool down) { return controller_.dragOwner(surface, down); },
          [this] { controller_.drawerDragBegan(); },
          [this](const QueueDrawerDragValue& v) { controller_.drawerDragChanged(v.translationY); },
          [this](const QueueDrawerDragValue& v) { controller_.drawerDragEnded(v.translationY, v.predictedY); }}) {
  std::vector<domain::QueuedInput> waiting = QueueDrawerItems::waiting(items);
  waitingIDs_ = idsOf(waiting);
  gestures_.waitingIDsChanged(waitingIDs_);
  controller_.reduceMotion = reduceMotion;
  queue_ = new PendingQueueModel(std::move(waiting), std::move(actions), std::nullopt, std::move(sendNowEligibleIDs),
                                 std::nullopt, tasks_, this);
  connect(queue_, &PendingQueueModel::changed, this, &QueueDrawerModel::changed);
  // Qt's default coarse timer may be off by about 5 percent, which would make 16 ms frames uneven.
  // The timer is only set up here; refresh() starts it.
  frames_.setTimerType(Qt::PreciseTimer);
  frames_.setInterval(16);
  connect(&frames_, &QTimer::timeout, this, &QueueDrawerModel::frameTick);
}

QueueDrawerModel::~QueueDrawerModel() = default;

void QueueDrawerModel::update(std::vector<domain::QueuedInput> items, std::optional<PendingQueueActions> actions,
                              std::set<std::string> sendNowEligibleIDs) {
  std::vector<domain::QueuedInput> waiting = QueueDrawerItems::waiting(items);
  waitingIDs_ = idsOf(waiting);
  // Counted before `waiting` is moved into the queue model, after which its size can't be relied
  // on.
  const auto count = static_cast<std::int64_t>(waiting.size());
  queue_->update(std::move(waiting), std::move(actions), std::move(sendNowEligibleIDs), std::nullopt);
  // A list drag that this ends reaches drawerDragEnded() before the controller takes the new
  // count.
  gestures_.waitingIDsChanged(waitingIDs_);
  controller_.setWaitingCount(count);
  afterMotion();
}

QObject* QueueDrawerModel::queue() const { return queue_; }

bool QueueDrawerModel::acceptsHits() const {
  return QueueDrawerController::acceptsHits(controller_.session.open, controller_.tracking,
                                            controller_.spring.animating);
}

QString QueueDrawerModel::accessibilityLabel() const {
  return qs(LocalizedText{"composer.a11y.queue", {static_cast<std::int64_t>(waitingIDs_.size())}}.resolved());
}

void QueueDrawerModel::appeared() {
  controller_.onAppear(static_cast<std::int64_t>(waitingIDs_.size()));
  afterMotion();
}

void QueueDrawerModel::setComposerRect(double x, double y, double width, double height) {
  const QueueDrawerRect rect{x, y, width, height};
  if (rect == composer_) return;
  composer_ = rect;
  Q_EMIT changed();
}

// With a grabber of 20, rows of 300, a row budget of 150, a maximum rise of 200 and a first row of
// 50, the room is 180: the drawer rises, with a budget of 150. A maximum rise of 60 leaves a room
// of 40, less than the first row, so the travel is 0. An infinite maximum rise is accepted and
// leaves the row budget as the limit; other non-finite lengths count as 0.
void QueueDrawerModel::setListMeasure(double grabber, double contentHeight, double rowBudget, double maximumRise,
                                      double firstRow) {
  const auto length = [](double value) { return std::isfinite(value) ? std::max(value, 0.0) : 0.0; };
  const double g = length(grabber);
  const double room = std::isnan(maximumRise) ? 0.0 : std::max(maximumRise - g, 0.0);
  const double content = length(contentHeight);
  // A row cut by the room shows nothing of the queue worth the drawer.
  const bool rises = room >= std::min(length(firstRow), content);
  const double budget = std::min(length(rowBudget), room);
  const double travel = rises ? g + QueueDrawerLayout::expandedHeight(content, budget) : 0;
  if (travel == openTravel_ && rises == rises_) return;
  openTravel_ = travel;
  rises_ = rises;
  Q_EMIT changed();
}

void QueueDrawerModel::setReduceMotion(bool reduceMotion) {
  if (controller_.reduceMotion == reduceMotion) return;
  controller_.reduceMotion = reduceMotion;
  Q_EMIT changed();
}

// No property shows it (only the next drag's owner reads it), so nothing
// is told: the list reports it as its height follows the drawer's frame,
// and a change told then would evaluate that frame again while it is set.
void QueueDrawerModel::setListAtTop(bool atTop) { controller_.listAtTop = atTop; }

void QueueDrawerModel::listTouchBegan() { gestures_.listTouchBegan(tasks_.clock->monotonicNow()); }

void QueueDrawerModel::listTouchEnded() { gestures_.listTouchEnded(); }

// Velocities are in points per second: dy -40 at vy -300 predicts -40 - 300 * 0.2 = -100.
QueueDrawerDragValue QueueDrawerModel::value(double dx, double dy, double vx, double vy) const {
  QueueDrawerDragValue v;
  v.translationX = dx;
  v.translationY = dy;
  v.predictedX = dx + vx * QueueDrawerMotion::predictionSeconds;
  v.predictedY = dy + vy * QueueDrawerMotion::predictionSeconds;
  v.time = tasks_.clock->monotonicNow();
  return v;
}

void QueueDrawerModel::dragChanged(const QString& surface, double dx, double dy, double vx, double vy) {
  const auto named = surfaceNamed(surface);
  if (!named) return;
  // Read before the event so that the watchdog starts only on the change that claims the list, not
  // on every later one.
  const bool watched = gestures_.watchdogActive();
  gestures_.dragChanged(*named, value(dx, dy, vx, vy));
  if (!watched && gestures_.watchdogActive()) startWatchdog();
  afterMotion();
}

void QueueDrawerModel::dragEnded(const QString& surface, double dx, double dy, double vx, double vy) {
  const auto named = surfaceNamed(surface);
  if (!named) return;
  gestures_.dragEnded(*named, value(dx, dy, vx, vy));
  afterMotion();
}

void QueueDrawerModel::chipTapped() {
  controller_.chipTapped();
  afterMotion();
}

void QueueDrawerModel::chipToggled() {
  // A drawer whose room holds no row whole shows closed, however open it
  // counts itself: the chip raises it (its room may come as the chip takes
  // the focus from the composer).
  if (rises_) {
    controller_.chipToggled();
  } else {
    controller_.chipTapped();
  }
  afterMotion();
}

void QueueDrawerModel::chipDragEnded(double dx, double dy) {
  controller_.chipDragEnded(dx, dy);
  afterMotion();
}

void QueueDrawerModel::frameTick() {
  const support::Instant now = tasks_.clock->monotonicNow();
  // Measured, not assumed to be 16 ms, so a late tick moves the spring by the time that really
  // passed.
  const double dt = seconds(now - lastFrame_);
  lastFrame_ = now;
  controller_.stepSpring(dt);
  afterMotion();
}

void QueueDrawerModel::afterMotion() {
  if (!gestures_.watchdogActive()) watchdog_.reset();
  refresh();
}

void QueueDrawerModel::refresh() {
  const bool moving = controller_.spring.animating && !controller_.tracking;
  // lastFrame_ is reset only when the timer starts; doing so while it runs would lose the time
  // since the last tick.
  if (moving && !frames_.isActive()) {
    lastFrame_ = tasks_.clock->monotonicNow();  // the first frame moves by one frame's time
    frames_.start();
  } else if (!moving) {
    frames_.stop();
  }
  Q_EMIT changed();
}

// Checks at once and then every 250 ms, so a claim whose changes stop right away ends at about 750
// ms, the first check past 700. The QPointer turns null when the model is destroyed, and it is
// tested again after each sleep before the model is touched.
void QueueDrawerModel::startWatchdog() {
  watchdog_ = std::make_unique<support::ScopedTask<void>>(support::spawn(
      tasks_.main, [guard = QPointer<QueueDrawerModel>(this), clock = tasks_.clock]() -> support::Task<void> {
        for (;;) {
          if (!guard || !guard->gestures_.watchdogActive()) co_return;
          guard->gestures_.watchdogCheck(clock->monotonicNow());
          if (!guard->gestures_.watchdogActive()) {
            // Calls refresh() and not afterMotion(), which would reset watchdog_, the handle of
            // the very task running here.
            guard->refresh();  // the claim's end set the spring going
            co_return;
          }
          co_await clock->sleep(QueueDrawerGestures::watchdogPeriod);
        }
      }));
}

}  // namespace varn::ui::conversation
