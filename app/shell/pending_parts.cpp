/*
 * Supplies a control socket that only marks this instance as running, and a map of pending
 * forwards that never holds one. The object from makeControlSocket() does its work in start(): it
 * clears a dead socket file, binds, listens and spawns a loop that closes each peer it accepts. A
 * live instance is known by something answering on the path, so a second instance fails at bind.
 * stop() undoes this and also runs from the destructor.
 */
#include "app/shell/pending_parts.h"

#include "app/shell/shell_log.h"

#include <sys/stat.h>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>

#include "connector/engine/contracts/control_socket.h"
#include "observability/log_record.h"
#include "observability/log_store.h"
#include "support/actor.h"
#include "support/error.h"
#include "support/task_handle.h"

namespace varn::app {

namespace {


// No forward ever waits here, so every correlation is answered with false and end() has nothing to
// drop.
class NoSemanticForwards final : public connector::SemanticPendingMap {
 public:
  bool resolve(const connector::SemanticCorrelation&, support::Bytes) override { return false; }
  void end(std::uint64_t, const support::Uuid&, const support::Uuid&) override {}
};

// --- control socket ------------------------------------------------------------------------------------------

using boost::asio::local::stream_protocol;

class InstanceSocket final : public ControlSocketPort, public std::enable_shared_from_this<InstanceSocket> {
 public:
  InstanceSocket(support::Executor executor, std::filesystem::path path, std::shared_ptr<observability::LogSink> log)
      : executor_(std::move(executor)), path_(std::move(path)), log_(std::move(log)) {}
  ~InstanceSocket() override { stop(); }

  void loadFixedReadBudgetTrial() override {}

  support::Task<void> start() override {
    if (acceptor_) throw std::runtime_error("alreadyStarted");
    std::error_code error;
    std::filesystem::create_directories(path_.parent_path(), error);
    // A socket file no process answers on is a leftover of an earlier run.
    if (std::filesystem::is_socket(std::filesystem::symlink_status(path_, error)) && !anotherInstanceOwns(path_)) {
      // bind() refuses a path that exists, even when nobody listens on it. If another instance
      // does answer, the file stays, bind fails and start() throws.
      std::filesystem::remove(path_, error);
    }
    auto acceptor = std::make_shared<stream_protocol::acceptor>(executor_);
    acceptor->open(stream_protocol());
    // The mask belongs to the whole process, so it is changed only around bind: a socket asked for
    // with 0777 comes out as 0700. The bind error is taken as a code so that a refused bind still
    // puts the mask back before start() throws.
    const mode_t previous = ::umask(0077);  // the socket file is the user's alone
    boost::system::error_code bound;
    acceptor->bind(stream_protocol::endpoint(path_.string()), bound);
    ::umask(previous);
    if (bound) throw boost::system::system_error(bound);
    acceptor->listen();
    // Stored only after listen() succeeded: a failed start leaves it null, and stop() then returns
    // early instead of removing a file that belongs to another instance.
    acceptor_ = acceptor;
    accepting_ = support::spawn(executor_, [acceptor]() -> support::Task<void> {
      while (true) {
        stream_protocol::socket peer = co_await acceptor->async_accept(boost::asio::use_awaitable);
        boost::system::error_code ignored;
        peer.close(ignored);
      }
    });
    logLifecycle(log_.get(), "control socket listening (instance guard only)", "controlSocketStarted");
    co_return;
  }

  // The file goes at once; the acceptor is closed on its own executor, where
  // its accept loop runs.
  void stop() override {
    if (!acceptor_) return;
    accepting_.cancel();
    // The move leaves acceptor_ null, so a second stop(), such as the destructor's, does nothing,
    // and start() may be called again. The handler owns the acceptor and does not touch this
    // object, which may be gone when it runs.
    boost::asio::post(executor_, [acceptor = std::move(acceptor_)] {
      boost::system::error_code ignored;
      acceptor->close(ignored);
    });
    std::error_code error;
    std::filesystem::remove(path_, error);
  }

  void setShellStateProvider(std::function<support::Task<std::optional<ShellState>>()> provider) override {
    std::lock_guard lock(mutex_);
    shellState_ = std::move(provider);
  }
  void setWindowOpener(std::function<support::Task<std::string>(std::string)> opener) override {
    std::lock_guard lock(mutex_);
    windowOpener_ = std::move(opener);
  }

 private:
  support::Executor executor_;
  std::filesystem::path path_;
  std::shared_ptr<observability::LogSink> log_;
  std::shared_ptr<stream_protocol::acceptor> acceptor_;
  support::TaskHandle<void> accepting_;
  std::mutex mutex_;
  std::function<support::Task<std::optional<ShellState>>()> shellState_;
  std::function<support::Task<std::string>(std::string)> windowOpener_;
};

}  // namespace

void fillPendingEngineParts(connector::EngineParts& parts, std::shared_ptr<observability::LogSink> log) {
  (void)log;
  // Each call of this factory makes a new map.
  parts.semanticPending = [] { return std::make_shared<NoSemanticForwards>(); };
}

std::shared_ptr<ControlSocketPort> makeControlSocket(support::Executor executor, std::filesystem::path socketPath,
                                                     std::shared_ptr<observability::LogSink> log,
                                                     std::shared_ptr<observability::SemanticActionAuditLog> auditLog) {
  (void)auditLog;  // no semantic action reaches the stand-in
  return std::make_shared<InstanceSocket>(std::move(executor), std::move(socketPath), std::move(log));
}

}  // namespace varn::app
