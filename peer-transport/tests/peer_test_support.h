#pragma once
// Helpers for tests of the peer layer: tasks driven on a test-thread
// io_context, a temporary directory, and a relay server on loopback whose
// certificate this process trusts (through SSL_CERT_FILE, which the relay
// client reads through OpenSSL's default paths).

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "peer-transport/peer_types.h"
#include "peer-transport/race.h"
#include "peer-transport/relay_server.h"
#include "peer-transport/tests/quic_test_support.h"
#include "support/error.h"
#include "support/task_handle.h"

namespace varn::peer_transport::testing {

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

// Makes this process trust `identity` for relay connections.
void trustIdentity(const TempDir& dir, const relay::TlsIdentity& identity);

// A relay on loopback with a fresh certificate for 127.0.0.1, trusted.
class TestRelay {
 public:
  explicit TestRelay(const TempDir& dir, std::shared_ptr<support::Clock> clock = nullptr);
  relay::RelayServer& server() { return *server_; }
  std::string url() const { return server_->url(); }

 private:
  std::unique_ptr<relay::RelayServer> server_;
};

// The outcome of a task started on a test-thread io_context.
template <class T>
struct Outcome {
  std::optional<RaceValue<T>> value;
  std::exception_ptr error;
  bool done = false;
};

template <class T>
std::shared_ptr<Outcome<T>> start(boost::asio::io_context& io, support::Task<T> task) {
  auto outcome = std::make_shared<Outcome<T>>();
  support::spawn(io.get_executor(), [outcome, task = std::make_shared<support::Task<T>>(std::move(task))]() mutable
                                        -> support::Task<void> {
    try {
      outcome->value = co_await detail::asValue(std::move(*task));
    } catch (...) {
      outcome->error = std::current_exception();
    }
    outcome->done = true;
  });
  return outcome;
}

template <support::TaskFactory F>
auto start(boost::asio::io_context& io, F factory) {
  return start(io, support::detail::callFactory(std::move(factory)));
}

// Runs the io_context until the task is done (20 s of real time at most) and
// gives its value; rethrows its exception.
template <class T>
RaceValue<T> finish(boost::asio::io_context& io, const std::shared_ptr<Outcome<T>>& outcome) {
  if (!runUntil(io, [&] { return outcome->done; })) throw std::runtime_error("the task did not finish in time");
  if (outcome->error) std::rethrow_exception(outcome->error);
  return std::move(*outcome->value);
}

template <class T>
RaceValue<T> await(boost::asio::io_context& io, support::Task<T> task) {
  return finish(io, start(io, std::move(task)));
}

template <support::TaskFactory F>
auto await(boost::asio::io_context& io, F factory) {
  return finish(io, start(io, std::move(factory)));
}

// The TransportError a finished task failed with; no value when it succeeded
// or failed otherwise.
template <class T>
std::optional<TransportError> failureOf(const std::shared_ptr<Outcome<T>>& outcome) {
  if (!outcome->error) return std::nullopt;
  try {
    std::rethrow_exception(outcome->error);
  } catch (const support::Error& error) {
    return error.as<TransportError>();
  } catch (...) {
    return std::nullopt;
  }
}

template <class T>
std::optional<TransportError> awaitFailure(boost::asio::io_context& io, support::Task<T> task) {
  auto outcome = start(io, std::move(task));
  if (!runUntil(io, [&] { return outcome->done; })) throw std::runtime_error("the task did not finish in time");
  return failureOf(outcome);
}

}  // namespace varn::peer_transport::testing
