#include "ui/conversation/worker_answer.h"

namespace varn::ui {

QThreadPool& viewWorkers() {
  // Made on the main thread by the first view that parses, with the
  // application as its parent.
  static QThreadPool* const pool = new QThreadPool(QCoreApplication::instance());
  return *pool;
}

}  // namespace varn::ui
