/*
 * Samples where one message row stands on screen, from just before older rows go in above it until
 * it rests, and hands the samples to the host's motion trace. The timeline's insertion signal
 * starts a landing through begin(), which picks the row and hooks the window; from then on
 * frameSwapped drives sample(), while the timer asks for frames and counts toward the time limit.
 * However the landing ends, finish() unhooks it.
 */
#include "ui/testing/older_page_trace.h"

#include <QEvent>
#include <QQuickItem>
#include <QQuickWindow>

#include <map>
#include <utility>

#include "observability/automation/ui_motion_trace.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/testing/screen_gestures.h"
#include "ui/testing/views_host.h"

namespace varn::ui::testing {

namespace {

// A landing traced longer than this ends, settled or not.
constexpr int kTraceTicks = 5000 / 16;

}  // namespace

OlderPageTrace::OlderPageTrace(ViewsHost& host, conversation::TimelineViewModel& timeline)
    : host_(host), timeline_(&timeline) {
  // This signal comes before the rows are in the model, so begin() can still measure the row where
  // the reader had it.
  connect(&timeline, &QAbstractItemModel::rowsAboutToBeInserted, this, [this](const QModelIndex&, int first, int) {
    // A page held back goes in a few rows a frame: its later pieces go on
    // with its landing.
    if (first == 0 && timeline_ && timeline_->rowCount() > 0 && timeline_->tailShown() &&
        !timeline_->shownRows().insertsHeld()) {
      begin();
    }
  });
  ticker_.setInterval(16);
  connect(&ticker_, &QTimer::timeout, this, [this] {
    // Without this request a still scene might draw no further frame, and still_ could not reach
    // two.
    if (QQuickWindow* window = host_.window()) window->update();
    if (++ticks_ > kTraceTicks) finish();
  });
}

OlderPageTrace::~OlderPageTrace() { finish(); }

std::optional<ViewsElement> OlderPageTrace::readingRow() const {
  QQuickWindow* window = host_.window();
  QQuickItem* list = window ? namedItem(window->contentItem(), QStringLiteral("conversation.timeline")) : nullptr;
  if (!list) return std::nullopt;
  const QRectF viewport = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
  std::optional<ViewsElement> top;
  for (const ViewsElement& element : host_.elements()) {
    if (!element.visible || !element.objectName.starts_with("message-")) continue;
    // Half a pixel of tolerance: with the viewport's top at 100, a row ending at 100.4 counts as
    // scrolled out.
    if (element.rect.bottom() <= viewport.top() + 0.5 || element.rect.top() >= viewport.bottom()) continue;
    if (!top || element.rect.top() < top->rect.top()) top = element;
  }
  return top;
}

void OlderPageTrace::record(const std::string& state, const std::optional<QRectF>& rect, bool settled) {
  observability::UIMotionTraceEvent event;
  event.kind = "olderPage";
  event.role = role_;
  event.state = state;
  event.sampleSource = "frame";
  if (rect) event.frame = observability::UIObservationFrame{rect->x(), rect->y(), rect->width(), rect->height()};
  event.settled = settled;
  event.properties = std::map<std::string, double>{{"page", static_cast<double>(page_)}};
  host_.recordMotion(std::move(event));
}

void OlderPageTrace::begin() {
  // Ends a landing still being traced; otherwise its frame connection would stay beside the new
  // one and sample() would run twice a frame.
  finish();
  const std::optional<ViewsElement> row = readingRow();
  if (!row) return;
  ++page_;
  role_ = row->objectName;
  last_ = row->rect;
  still_ = 0;
  ticks_ = 0;
  recorded_ = false;
  record("before", row->rect, false);
  if (QQuickWindow* window = host_.window()) {
    drawn_ = connect(window, &QQuickWindow::frameSwapped, this, [this] { sample(); });
    window->installEventFilter(this);
    watched_ = window;
  }
  ticker_.start();
}

bool OlderPageTrace::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
      if (drawn_) {
        record("interrupted", last_, false);
        finish();
      }
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void OlderPageTrace::sample() {
  std::optional<QRectF> rect;
  for (const ViewsElement& element : host_.elements()) {
    if (element.objectName == role_ && element.visible) rect = element.rect;
  }
  const bool moved = rect != last_;
  // With last_ at y 40 and three frames at 240, still_ goes 0, 1, 2: the first is recorded as
  // moved, the second adds nothing, the third can settle. A row that is gone resets the count.
  still_ = rect && !moved ? still_ + 1 : 0;
  last_ = rect;
  const bool settled = still_ >= 2 && timeline_ && !timeline_->showsOlderLoading() && timeline_->shownRows().held() == 0;
  // A frame where the row stands as in the one before tells nothing new: a
  // long page goes in over many frames, and the trace keeps every landing.
  if (moved || settled || !recorded_) record("after", rect, settled);
  recorded_ = true;
  if (settled) finish();
}

// May run with nothing traced, as begin() and the destructor rely on; page_ is kept, so the next
// landing gets the next number.
void OlderPageTrace::finish() {
  ticker_.stop();
  if (drawn_) disconnect(drawn_);
  drawn_ = {};
  if (watched_) watched_->removeEventFilter(this);
  watched_ = nullptr;
}

}  // namespace varn::ui::testing
