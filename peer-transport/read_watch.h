#pragma once
// A descriptor that stays registered with the event loop for reading as long
// as it is open; inside the library (it includes Asio's reactor).
//
// A plain wait on an Asio descriptor or socket re-arms it in epoll each time
// (one epoll_ctl a wait). The watch registers the descriptor once and queues
// one operation at a time on it that reads nothing: it reports the
// descriptor readable, and says so as "done and exhausted", so that the
// reactor does not try it again on the next start until the kernel has
// reported new data (or reported it while no operation was queued). Waiting
// again therefore needs no system call. The operation is kept for the next
// wait, so a wait allocates nothing either.
//
// Threading: open, wait and close run on `executor`, which runs one handler
// at a time; so does the function called when the descriptor is readable.

#include <unistd.h>

#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

#include <functional>
#include <memory>
#include <utility>

namespace varn::peer_transport {

template <class Executor>
class ReadWatch : public std::enable_shared_from_this<ReadWatch<Executor>> {
 public:
  using Reactor = boost::asio::detail::reactor;

  // Registers `fd` with the reactor of the event loop behind `executor`; the
  // watch owns the descriptor from then on. Null, with `error` set to the
  // system's error, when it cannot be registered (the descriptor is closed).
  // `readable` runs on `executor` once the descriptor is readable after a
  // wait().
  static std::shared_ptr<ReadWatch> open(const Executor& executor, int fd, std::function<void()> readable,
                                         int& error) {
    auto& reactor = boost::asio::use_service<Reactor>(boost::asio::query(executor, boost::asio::execution::context));
    // The event loop polls the reactor only once something asked it to (an
    // Asio socket or descriptor does when it is made).
    reactor.init_task();
    std::shared_ptr<ReadWatch> watch(new ReadWatch(executor, reactor, std::move(readable)));
    error = reactor.register_descriptor(fd, watch->data_);
    if (error != 0) {
      ::close(fd);
      return nullptr;
    }
    watch->fd_ = fd;
    return watch;
  }

  ~ReadWatch() { close(); }
  ReadWatch(const ReadWatch&) = delete;
  ReadWatch& operator=(const ReadWatch&) = delete;

  int fd() const { return fd_; }

  // Queues the one wait; nothing when it is queued already or the watch is
  // closed.
  void wait() {
    if (fd_ < 0 || waiting_) return;
    Readable* op = spare_.release();
    if (op == nullptr) {
      op = new Readable(this->weak_from_this());
    } else {
      op->reset();
    }
    waiting_ = true;
    reactor_.start_op(Reactor::read_op, fd_, data_, op, /*is_continuation=*/false, /*allow_speculative=*/true);
  }

  // Deregisters and closes the descriptor; a queued wait ends without a call.
  void close() {
    if (fd_ < 0) return;
    reactor_.deregister_descriptor(fd_, data_, /*closing=*/true);
    ::close(fd_);
    reactor_.cleanup_descriptor_data(data_);
    fd_ = -1;
  }

 private:
  class Readable : public boost::asio::detail::reactor_op {
   public:
    explicit Readable(std::weak_ptr<ReadWatch> watch)
        : reactor_op(boost::system::error_code(), &Readable::perform, &Readable::complete), watch_(std::move(watch)) {}

    // Ready to be queued again.
    void reset() { ec_ = {}; }

   private:
    static status perform(reactor_op*) { return done_and_exhausted; }

    // `owner` is null when the event loop destroys the operation unrun.
    static void complete(void* owner, boost::asio::detail::operation* base, const boost::system::error_code&,
                         std::size_t) {
      std::unique_ptr<Readable> op(static_cast<Readable*>(base));
      if (owner == nullptr || op->ec_ == boost::asio::error::operation_aborted) return;
      auto watch = op->watch_.lock();
      if (!watch) return;
      // The operation goes back to the watch for its next wait.
      boost::asio::dispatch(watch->executor_, [watch, op = std::move(op)]() mutable {
        watch->spare_ = std::move(op);
        watch->waiting_ = false;
        if (watch->fd_ >= 0 && watch->readable_) watch->readable_();
      });
    }

    std::weak_ptr<ReadWatch> watch_;
  };

  ReadWatch(const Executor& executor, Reactor& reactor, std::function<void()> readable)
      : executor_(executor), reactor_(reactor), readable_(std::move(readable)) {}

  Executor executor_;
  Reactor& reactor_;
  Reactor::per_descriptor_data data_{};
  std::function<void()> readable_;
  std::unique_ptr<Readable> spare_;  // the operation of the last wait
  int fd_ = -1;
  bool waiting_ = false;
};

}  // namespace varn::peer_transport
