// Reading files that may have been put in place by someone else, replacing
// one atomically, and the sweep of abandoned temporaries.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <thread>

#include "support/planted_files.h"
#include "support/uuid.h"

namespace planted_files_test {

using namespace varn::support;
namespace fs = std::filesystem;

struct Folder {
  Folder() : path(fs::temp_directory_path() / ("planted-" + Uuid::random().text())) { fs::create_directories(path); }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  void write(const std::string& name, const std::string& text) const { std::ofstream(path / name) << text; }
  fs::path path;
};

TEST(PlantedFiles, OnlyARegularFileWithinTheLimitIsRead) {
  Folder folder;
  folder.write("plain", "hello");
  folder.write("large", std::string(11, 'x'));
  fs::create_symlink(folder.path / "plain", folder.path / "link");
  ASSERT_EQ(::mkfifo((folder.path / "fifo").c_str(), 0600), 0);  // no writer: an open that waited would hang
  fs::create_directory(folder.path / "folder");
  struct Case {
    std::string name;
    std::optional<std::string> contents;
    int error;
  };
  const std::vector<Case> cases = {
      {"plain", "hello", 0}, {"missing", std::nullopt, ENOENT}, {"link", std::nullopt, ELOOP},
      {"fifo", std::nullopt, EINVAL}, {"folder", std::nullopt, EINVAL}, {"large", std::nullopt, EFBIG},
  };
  const int directory = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileRead relative = readRegularFile(directory, c.name, 10);
    EXPECT_EQ(relative.contents, c.contents);
    EXPECT_EQ(relative.error, c.error);
    const FileRead absolute = readRegularFile(AT_FDCWD, (folder.path / c.name).string(), 10);
    EXPECT_EQ(absolute.contents, c.contents);
    EXPECT_EQ(absolute.error, c.error);
  }
  ::close(directory);
}

TEST(PlantedFiles, ASweepRemovesAbandonedTemporariesAndLeavesHeldOnes) {
  Folder folder;
  folder.write("entry", "kept");
  folder.write("entry.tmp-abandoned", "x");
  folder.write("entry.tmp-held", "x");
  fs::create_symlink(folder.path / "entry", folder.path / "entry.tmp-link");
  ASSERT_EQ(::mkfifo((folder.path / "entry.tmp-fifo").c_str(), 0600), 0);
  fs::create_directory(folder.path / "entry.tmp-folder");
  // A write under way in another process holds its temporary's lock.
  const int held = ::open((folder.path / "entry.tmp-held").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_TRUE(lockTemporary(held));
  const int directory = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  sweepAbandonedTemporaries(directory, [](std::string_view name) { return name.find(".tmp-") != std::string_view::npos; });
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder.path)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"entry", "entry.tmp-held", "entry.tmp-folder"}));
  EXPECT_EQ(readRegularFile(directory, "entry", 100).contents, "kept");  // a link's target is not touched
  ::close(held);
  sweepAbandonedTemporaries(directory, [](std::string_view name) { return name == "entry.tmp-held"; });
  EXPECT_FALSE(fs::exists(folder.path / "entry.tmp-held"));
  ::close(directory);
}

// A sweep that took the lock between a write's creation of its temporary and
// the write's own lock has removed it: the write must learn so and make
// another, or it would write and rename a file that is gone.
TEST(PlantedFiles, ALockOnATemporaryASweepRemovedFails) {
  Folder folder;
  folder.write("entry.tmp-raced", "x");
  const int writer = ::open((folder.path / "entry.tmp-raced").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const int directory = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  sweepAbandonedTemporaries(directory, [](std::string_view name) { return name == "entry.tmp-raced"; });
  errno = 0;
  EXPECT_FALSE(lockTemporary(writer));
  EXPECT_EQ(errno, ENOENT);
  ::close(writer);
  ::close(directory);
}

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(PlantedFiles, AnAtomicWriteReplacesTheFileWithItsModeAndLeavesNothingBeside) {
  Folder folder;
  const int directory = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  const mode_t before = ::umask(0077);
  writeFileAtomically(directory, "entry", "first", 0644);
  writeFileAtomically(directory, "entry", "second", 0640);
  ::umask(before);
  EXPECT_EQ(readRegularFile(directory, "entry", 100).contents, "second");
  struct stat info {};
  ASSERT_EQ(::fstatat(directory, "entry", &info, 0), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(namesIn(folder.path), std::set<std::string>{"entry"});
  // A name taken by a folder: the rename fails, nothing is left beside it.
  fs::create_directory(folder.path / "taken");
  EXPECT_THROW(writeFileAtomically(directory, "taken", "x", 0600), std::system_error);
  EXPECT_EQ(namesIn(folder.path), (std::set<std::string>{"entry", "taken"}));
  ::close(directory);
}

TEST(PlantedFiles, AtomicWriteTemporariesAreKnownByTheirNames) {
  struct Case {
    std::string entry;
    bool any;
    bool ofEntry;
  };
  const std::vector<Case> cases = {
      {".entry.tmp-0123456789abcdef", true, true},
      {".other.tmp-0123456789abcdef", true, false},
      {".entry.tmp-0123456789ABCDEF", false, false},
      {".entry.tmp-0123456789abcde", false, false},
      {"entry.tmp-0123456789abcdef", false, false},
      {".entry.tmp0123456789abcdef", false, false},
      {"entry", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isAtomicWriteTemporary(c.entry), c.any) << c.entry;
    EXPECT_EQ(isAtomicWriteTemporary(c.entry, "entry"), c.ofEntry) << c.entry;
  }
}

// Writers in many threads write into one folder and sweep it before each
// write, as stores that share a folder do: a temporary in use is never swept
// from under its writer, so every write lands.
TEST(PlantedFiles, WritersSweepingOneFolderNeverTakeEachOthersTemporaries) {
  Folder folder;
  const int directory = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  constexpr int kThreads = 8;
  constexpr int kWrites = 200;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string name = "item-" + std::to_string(t);
      for (int i = 0; i < kWrites; ++i) {
        sweepAbandonedTemporaries(directory, [](std::string_view entry) { return isAtomicWriteTemporary(entry); });
        try {
          writeFileAtomically(directory, name, std::to_string(i), 0600);
        } catch (const std::system_error&) {
          ++failures[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(readRegularFile(directory, "item-" + std::to_string(t), 100).contents, std::to_string(kWrites - 1));
  }
  EXPECT_EQ(namesIn(folder.path).size(), static_cast<std::size_t>(kThreads));
  ::close(directory);
}

}  // namespace planted_files_test
