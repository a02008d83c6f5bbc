#include "peer-transport/runtime.h"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <mutex>

#include "peer-transport/relay_trace.h"
#include "support/clock.h"

namespace varn::peer_transport {

struct Runtime::Impl {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::shared_ptr<trace::Listener> listener;  // the access trace's, when it is on
};

Runtime* buildRuntime(Runtime::Impl* impl, std::size_t workers);

namespace {

void* runWorker(void* argument) {
  auto* impl = static_cast<Runtime::Impl*>(argument);
  pthread_setname_np(pthread_self(), kRuntimeThreadName);
  if (impl->listener) trace::setThreadListener(impl->listener);  // the trace's start hook
  for (;;) {
    try {
      impl->io.run();
      return nullptr;
    } catch (...) {
      // A task that threw past its own frame ends alone; the worker goes on.
    }
  }
}

Runtime* build() {
  auto* impl = new Runtime::Impl();
  if (trace::switchedOn(std::getenv(std::string(trace::kSwitchVariable).c_str()))) {
    impl->listener = trace::accessListener(trace::processRing(true));
  }
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return nullptr;
  pthread_attr_setstacksize(&attributes, kRuntimeStackBytes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  std::size_t started = 0;
  for (; started < kRuntimeWorkers; ++started) {
    pthread_t thread;
    if (pthread_create(&thread, &attributes, runWorker, impl) != 0) break;
  }
  pthread_attr_destroy(&attributes);
  if (started == 0) return nullptr;  // the runtime has no thread to run on
  // Never destroyed: the runtime lives as long as the process.
  return buildRuntime(impl, started);
}

}  // namespace

Runtime* buildRuntime(Runtime::Impl* impl, std::size_t workers) { return new Runtime(impl, workers); }

Runtime::Runtime(Impl* impl, std::size_t workers)
    : impl_(impl), clock_(support::systemClock()), workers_(workers) {
  clientEndpoints_ = std::make_shared<ClientEndpoints>(context());
}

Runtime* Runtime::get() {
  static Runtime* const runtime = [] {
    try {
      return build();
    } catch (...) {
      return static_cast<Runtime*>(nullptr);
    }
  }();
  return runtime;
}

support::Executor Runtime::executor() const { return impl_->io.get_executor(); }

}  // namespace varn::peer_transport
