/*
 * Passes file calls on to the default file system unless a switched-on fault answers first. Tests
 * set faults, hide dates or hold appends; the files handed out by `openForAppend` keep a reference
 * to this object and consult the same state on each append. One mutex guards that state, and one
 * condition variable serves both the held appends and the test waiting for them.
 */
#pragma once
// A file system for tests: the real one, with faults switched on and off at
// will (a full disk, a refused permission, unreadable attributes). Thread-safe:
// the sink under test calls it from its worker while the test changes faults.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "observability/file_system.h"

namespace varn::observability::testing {

class FaultFileSystem final : public FileSystem {
 public:
  // Appends fail with `error` after `writtenFirst` bytes of the call reached
  // the file; `afterAppends` appends succeed before the fault starts.
  void failAppends(std::errc error, std::size_t writtenFirst = 0, int afterAppends = 0) {
    std::lock_guard lock(mutex_);
    // All three are set together, so a new append fault carries over nothing from an earlier one.
    appendError_ = error;
    partialBytes_ = writtenFirst;
    appendsBeforeFault_ = afterAppends;
  }
  void failCreate(std::errc error) {
    std::lock_guard lock(mutex_);
    createError_ = error;
  }
  void failOpen(std::errc error) {
    std::lock_guard lock(mutex_);
    openError_ = error;
  }
  void failCreateDirectories(std::errc error) {
    std::lock_guard lock(mutex_);
    directoryError_ = error;
  }
  void hideModificationDate(const std::string& path) {
    std::lock_guard lock(mutex_);
    hiddenDates_.insert(path);
  }
  // Leaves a hold in place and keeps the failure count; a held append still needs
  // `releaseAppends`.
  void clearFaults() {
    std::lock_guard lock(mutex_);
    appendError_.reset();
    createError_.reset();
    openError_.reset();
    directoryError_.reset();
    hiddenDates_.clear();
  }
  // Counts injected append failures over the object's life, not errors that the real file reports.
  int failedAppends() const {
    std::lock_guard lock(mutex_);
    return failedAppends_;
  }
  // While held, every append waits (the sink's worker stalls as on a slow
  // disk) until `releaseAppends`.
  void holdAppends() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void releaseAppends() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // Whether an append is waiting on the hold within `bound`.
  bool waitForHeldAppend(std::chrono::seconds bound) {
    std::unique_lock lock(mutex_);
    // The predicate also covers an append that began waiting before this call. False means the
    // bound ran out first.
    return changed_.wait_for(lock, bound, [&] { return waitingAppends_ > 0; });
  }

  std::error_code createDirectories(const std::string& path) override {
    if (auto error = fault(directoryError_)) return *error;
    return real_->createDirectories(path);
  }
  // Shares its fault with `createDirectories`, so `failCreateDirectories` makes both fail.
  std::error_code ensurePrivateDirectory(const std::string& path) override {
    if (auto error = fault(directoryError_)) return *error;
    return real_->ensurePrivateDirectory(path);
  }
  std::error_code createFile(const std::string& path) override {
    if (auto error = fault(createError_)) return *error;
    return real_->createFile(path);
  }
  std::unique_ptr<WritableFile> openForAppend(const std::string& path, std::error_code& error) override {
    if (auto injected = fault(openError_)) {
      error = *injected;
      return nullptr;
    }
    auto file = real_->openForAppend(path, error);
    if (!file) return nullptr;
    // Wrapped so that faults set later also reach files already open.
    return std::make_unique<File>(*this, std::move(file));
  }
  std::vector<std::string> listDirectory(const std::string& path, std::error_code& error) override {
    return real_->listDirectory(path, error);
  }
  std::optional<support::Date> modificationDate(const std::string& path) override {
    {
      std::lock_guard lock(mutex_);
      if (hiddenDates_.contains(path)) return std::nullopt;
    }
    return real_->modificationDate(path);
  }
  std::optional<std::int64_t> fileSize(const std::string& path) override { return real_->fileSize(path); }
  std::error_code removeFile(const std::string& path) override { return real_->removeFile(path); }
  std::error_code moveFile(const std::string& from, const std::string& to) override {
    return real_->moveFile(from, to);
  }
  std::string readFile(const std::string& path, std::int64_t maxBytes) override {
    return real_->readFile(path, maxBytes);
  }
  void writeFileAtomically(const std::string& path, std::string_view bytes) override {
    real_->writeFileAtomically(path, bytes);
  }

 private:
  class File final : public WritableFile {
   public:
    File(FaultFileSystem& owner, std::unique_ptr<WritableFile> real) : owner_(owner), real_(std::move(real)) {}
    bool isLinked() override { return real_->isLinked(); }
    std::error_code append(std::string_view bytes) override {
      std::optional<std::errc> error;
      std::size_t partial = 0;
      {
        std::unique_lock lock(owner_.mutex_);
        // Without a hold, the count goes up and down under one unbroken lock, so
        // `waitForHeldAppend` sees it above zero only when an append was made to wait.
        ++owner_.waitingAppends_;
        owner_.changed_.notify_all();
        owner_.changed_.wait(lock, [&] { return !owner_.held_; });
        --owner_.waitingAppends_;
        // Decided after the hold ends, so a fault set meanwhile hits the waiting append. The
        // counter moves only while a fault is set: with `afterAppends` 2 it reads 2, then 1, and
        // both appends succeed; it reads 0 on the third, which fails, as do later ones until the
        // fault is cleared or set anew.
        if (owner_.appendError_ && owner_.appendsBeforeFault_-- <= 0) {
          error = owner_.appendError_;
          partial = owner_.partialBytes_;
          ++owner_.failedAppends_;
        }
      }
      if (!error) return real_->append(bytes);
      // The cut is bounded by the call's own bytes: 10 asked of a 4-byte append writes all 4 and
      // still reports the injected error. The real append's result is not used.
      if (partial > 0) real_->append(bytes.substr(0, std::min(partial, bytes.size())));
      return std::make_error_code(*error);
    }
    std::error_code truncate(std::int64_t size) override { return real_->truncate(size); }
    std::error_code close() override { return real_->close(); }

   private:
    // Not owned, so the file system must outlive the files it opened.
    FaultFileSystem& owner_;
    std::unique_ptr<WritableFile> real_;
  };

  // Takes the field by reference so that it is read under the lock, not when the argument is
  // passed.
  std::optional<std::error_code> fault(const std::optional<std::errc>& which) {
    std::lock_guard lock(mutex_);
    if (!which) return std::nullopt;
    return std::make_error_code(*which);
  }

  const std::shared_ptr<FileSystem> real_ = defaultFileSystem();
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int waitingAppends_ = 0;
  std::optional<std::errc> appendError_;
  std::size_t partialBytes_ = 0;
  int appendsBeforeFault_ = 0;
  int failedAppends_ = 0;
  std::optional<std::errc> createError_;
  std::optional<std::errc> openError_;
  std::optional<std::errc> directoryError_;
  std::set<std::string> hiddenDates_;
};

}  // namespace varn::observability::testing
