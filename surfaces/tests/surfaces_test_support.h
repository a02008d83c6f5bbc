#pragma once
// A database file, a data folder and a manual clock for the tests of surfaces/.

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <memory>
#include <vector>

#include "sqlite/database_queue.h"
#include "sqlite/tests/sqlite_test_support.h"
#include "support/clock.h"
#include "support/tests/async_test_support.h"

namespace varn::surfaces::testing {

struct SurfacesFixture {
  sqlite::testing::TemporaryDirectory folder;
  boost::asio::io_context ioc;
  std::shared_ptr<support::ManualClock> clock = std::make_shared<support::ManualClock>(support::Date{700'000'000});
  std::shared_ptr<sqlite::DatabaseQueue> queue = sqlite::DatabaseQueue::open(folder.path() / "threads.sqlite");

  template <class T>
  T run(support::Task<T> task) {
    return support::testing::runToEnd(ioc, std::move(task));
  }
  void run(support::Task<void> task) { support::testing::runToEnd(ioc, std::move(task)); }

  // Runs handlers until `done` holds (work may finish on the database's
  // worker thread); fails after 120 s of wall time, which only a hang reaches.
  template <class F>
  void runUntil(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("condition not reached in 120 s");
      ioc.restart();
      ioc.run_one_for(std::chrono::milliseconds(10));
    }
    support::testing::pump(ioc);
  }

  // Regular files below `path`, recursively.
  static std::vector<std::filesystem::path> filesUnder(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::exists(path)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
  }
};

}  // namespace varn::surfaces::testing
