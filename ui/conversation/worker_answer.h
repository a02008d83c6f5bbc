#pragma once
// Work for Qt's thread pool whose answer comes back to an object of the main
// thread: the views' long parses run there while the view draws what it drew.

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <memory>
#include <utility>

namespace varn::ui {

// Runs `work()` on a pool thread and hands its result to
// `land(*owner, result)` through the main event loop, unless `owner` was
// destroyed meanwhile. `work` owns copies of what it reads.
template <class Owner, class Work, class Land>
void answerFromWorker(Owner* owner, Work work, Land land) {
  QPointer<Owner> weak(owner);
  QThreadPool::globalInstance()->start([weak, work = std::move(work), land = std::move(land)] {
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
