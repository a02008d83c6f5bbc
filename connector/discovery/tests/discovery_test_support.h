#pragma once
// Helpers shared by the discovery tests: an io_context driven by hand with a
// manual clock, where real loopback sockets need short real waits bounded by
// wall time, and marker files in a temporary folder.

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/clock.h"
#include "support/task_handle.h"

namespace varn::connector::testing {

struct Harness {
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(support::Date{1000});

  Harness() = default;
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;
  ~Harness() { poll(); }

  support::Executor executor() { return ioc.get_executor(); }

  void poll() {
    ioc.restart();
    ioc.poll();
  }

  // Runs the loop until `done` holds; 120 s of wall time at most, so that a
  // fault fails the test instead of hanging it (only a hang gets that far).
  template <class Predicate>
  bool runUntil(Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      ioc.restart();
      ioc.run_one_for(std::chrono::milliseconds(20));
    }
    return done();
  }

  // Starts the task; `runUntil(handle.isDone())` finishes it.
  template <class T>
  support::TaskHandle<T> start(support::Task<T> task) {
    return support::spawn(executor(), std::move(task));
  }

  // Runs the task to its end and answers its value.
  template <class T>
  T await(support::Task<T> task) {
    auto handle = start(std::move(task));
    EXPECT_TRUE(runUntil([&] { return handle.isDone(); })) << "task did not end within 30 s";
    return value(handle);
  }

  template <class T>
  T value(const support::TaskHandle<T>& handle) {
    std::optional<T> result;
    std::exception_ptr error;
    support::spawn(executor(), [&]() -> support::Task<void> {
      try {
        result = co_await handle.value();
      } catch (...) {
        error = std::current_exception();
      }
    });
    runUntil([&] { return result.has_value() || error != nullptr; });
    if (error) std::rethrow_exception(error);
    if (!result) throw std::runtime_error("no value");
    return std::move(*result);
  }
};

// A temporary folder, removed with everything in it.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes a file (and the folders above it); answers its path as text.
  std::string write(const std::string& relative, const std::string& text = "") const;

 private:
  std::filesystem::path path_;
};

// A loopback port on which nothing listens (bound once, then released).
std::uint16_t refusedPort();

}  // namespace varn::connector::testing

namespace varn::connector {
struct EcosystemProbeResult;
std::string describe(const EcosystemProbeResult& result);
// Readable test failures.
inline void PrintTo(const EcosystemProbeResult& result, std::ostream* os) { *os << describe(result); }
}  // namespace varn::connector
