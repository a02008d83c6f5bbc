#pragma once
// Work for a thread pool whose answer comes back to an object of the main
// thread: the views' long parses run there while the view draws what it drew.

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <memory>
#include <utility>

namespace varn::ui {

// The pool the views' long parses run on, one of their own: Qt gives its
// global pool work that the GUI thread waits for (the raster engine fills
// a large window's image in parallel there), which would otherwise queue
// behind a parse of seconds, on one core for as long as the parse takes.
// As many threads as the cores the process may use; it goes with the
// application, once what it runs has ended.
QThreadPool& viewWorkers();

// Runs `work()` on a thread of `viewWorkers()` and hands its result to
// `land(*owner, result)` through the main event loop, unless `owner` was
// destroyed meanwhile. `work` owns copies of what it reads.
template <class Owner, class Work, class Land>
void answerFromWorker(Owner* owner, Work work, Land land) {
  QPointer<Owner> weak(owner);
  viewWorkers().start([weak, work = std::move(work), land = std::move(land)] {
    auto result = std::make_shared<decltype(work())>(work());
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, land, result] {
          if (weak) land(*weak, std::move(*result));
        },
        Qt::QueuedConnection);
  });
}

}  // namespace varn::ui
