#pragma once
// Helpers for tests of the bindings on the real peer library: tasks driven on
// a test-thread io_context (the library completes calls from its own threads,
// which post back here), a relay run by varn-peer-relay in a process of its
// own, and the loopback address of a server.

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "peer-transport/peer_types.h"
#include "support/error.h"
#include "support/task_handle.h"

namespace varn::peer_bindings::testing {

using namespace std::chrono_literals;

// Runs the io_context until `done` holds; false when `limit` of wall time
// passed first (a hang, never load: the limits are generous).
bool runUntil(boost::asio::io_context& io, const std::function<bool()>& done, std::chrono::milliseconds limit = 120s);

// Runs the io_context until it has no work left: every library call that
// still runs posts back here, so an io_context must outlive them all. False
// when `limit` passed first.
bool drain(boost::asio::io_context& io, std::chrono::milliseconds limit = 120s);

template <class T>
struct Outcome {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  std::exception_ptr error;
  bool done = false;
};

template <class T>
std::shared_ptr<Outcome<T>> start(boost::asio::io_context& io, support::Task<T> task,
                                  support::TaskHandle<void>* handle = nullptr) {
  auto outcome = std::make_shared<Outcome<T>>();
  auto body = std::make_shared<support::Task<T>>(std::move(task));
  auto spawned = support::spawn(io.get_executor(), [outcome, body]() -> support::Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(*body);
        outcome->value = true;
      } else {
        outcome->value = co_await std::move(*body);
      }
    } catch (...) {
      outcome->error = std::current_exception();
    }
    outcome->done = true;
  });
  if (handle != nullptr) *handle = spawned;
  return outcome;
}

template <class T>
auto finish(boost::asio::io_context& io, const std::shared_ptr<Outcome<T>>& outcome) {
  if (!runUntil(io, [&] { return outcome->done; })) throw std::runtime_error("the task did not finish in time");
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

template <class T>
auto await(boost::asio::io_context& io, support::Task<T> task) {
  return finish(io, start(io, std::move(task)));
}

template <support::TaskFactory F>
auto await(boost::asio::io_context& io, F factory) {
  return await(io, support::detail::callFactory(std::move(factory)));
}

// The error a task failed with (rethrown into `failure`), or none.
template <class T>
std::exception_ptr awaitError(boost::asio::io_context& io, support::Task<T> task) {
  auto outcome = start(io, std::move(task));
  if (!runUntil(io, [&] { return outcome->done; })) throw std::runtime_error("the task did not finish in time");
  return outcome->error;
}

// The TransportError of a failure; none for success or another error.
std::optional<peer_transport::TransportError> transportErrorOf(const std::exception_ptr& error);

template <class T>
std::optional<peer_transport::TransportError> awaitFailure(boost::asio::io_context& io, support::Task<T> task) {
  return transportErrorOf(awaitError(io, std::move(task)));
}

// The code of a support::Error of enumeration E; none otherwise.
template <support::NamedEnum E>
std::optional<E> codeOf(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const support::Error& e) {
    return e.as<E>();
  } catch (...) {
    return std::nullopt;
  }
}

// Runs `body` in a task that is already cancelled when `body` starts: the
// task waits on a timer until it is cancelled, then runs `body` with the
// cancellation checks of its awaits switched off, so that what `body` awaits
// sees a cancelled task. Gives the task's handle and its outcome.
struct CancelledRun {
  support::TaskHandle<void> handle;
  std::shared_ptr<Outcome<void>> outcome;
};
CancelledRun runCancelled(boost::asio::io_context& io, std::function<support::Task<void>()> body);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A program in a process of its own, its standard input and output on pipes.
// The process is killed when the test process ends, and when this goes (after
// a polite SIGTERM and five seconds).
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& arguments);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line it writes, waiting 60 s at most.
  std::string readLine();
  void writeLine(const std::string& line);
  void closeInput();
  // Ends it at once, as a crash would.
  void kill();

 private:
  int pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
};

// varn-peer-relay on 127.0.0.1 (at `listen`, "127.0.0.1:<port>", or any
// free port), trusted by this process (SSL_CERT_FILE).
class RelayProcess {
 public:
  explicit RelayProcess(const std::string& listen = "127.0.0.1:0");
  const std::string& url() const { return url_; }
  // Its certificate (PEM), for another process to trust.
  std::filesystem::path certificateFile() const { return dir_.path() / "relay" / "certificate.pem"; }
  // The relay, killed and started again on the same port.
  void restart();
  void kill() { process_->kill(); }

 private:
  void launch(const std::string& listen);
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  std::string url_;
};

// One relay for the whole test process.
RelayProcess& sharedRelay();

// "127.0.0.1:<port>" of the first IPv4 address of a server's list.
std::string loopbackOf(const std::vector<std::string>& addresses);

}  // namespace varn::peer_bindings::testing
