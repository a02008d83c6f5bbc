#pragma once
// How the reader's text stands while an older page lands, in the views
// host's motion trace: as a timeline is about to insert rows above those it
// shows, the topmost message row in the list's viewport (kind "olderPage",
// state "before", the property "page" counting the pages); then that row in
// the first frame drawn after and in each after it where it stands elsewhere
// than in the frame before (state "after"), until it has stood still for two
// frames once the loading ended and every row of the page went in (a page
// held back goes in a few rows a frame; the last one `settled`), the reader's next
// press, move or wheel (state "interrupted": from there on the reader moves
// it), or five seconds. The window is asked for frames only while a landing
// is traced. Main thread only.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QTimer>

#include <optional>
#include <string>

class QEvent;
class QQuickWindow;

namespace varn::ui::conversation {
class TimelineViewModel;
}

namespace varn::ui::testing {

class ViewsHost;
struct ViewsElement;

class OlderPageTrace : public QObject {
 public:
  OlderPageTrace(ViewsHost& host, conversation::TimelineViewModel& timeline);
  ~OlderPageTrace() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::optional<ViewsElement> readingRow() const;
  void record(const std::string& state, const std::optional<QRectF>& rect, bool settled);
  void begin();
  void sample();
  void finish();

  ViewsHost& host_;
  QPointer<conversation::TimelineViewModel> timeline_;
  QPointer<QQuickWindow> watched_;
  QTimer ticker_;
  QMetaObject::Connection drawn_;
  std::string role_;
  std::optional<QRectF> last_;
  int page_ = 0;
  int still_ = 0;
  bool recorded_ = false;  // a frame after the "before" one
  int ticks_ = 0;
};

}  // namespace varn::ui::testing
