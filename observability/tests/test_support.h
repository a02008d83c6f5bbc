/*
 * TempDir creates a directory and removes it with its contents when it leaves scope; the other
 * helpers turn files and directories into plain values that a test can compare whole. Failures
 * show up as values no test expects, or as an exception.
 */
#pragma once
// Helpers shared by the observability tests: a private temporary directory per
// test and small file readers.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "observability/log_record.h"

namespace varn::observability::testing {

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the X characters in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "varn-observability-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the same directory twice.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file that cannot be opened reads as empty.
inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A final newline adds no empty line, but inner ones count: "a\n\nb\n" gives "a", "" and "b".
inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Sorted names of the entries of a directory.
inline std::vector<std::string> directoryNames(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
  // The iterator promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

inline unsigned permissionBits(const std::string& path) {
  struct stat status {};
  // 0xFFFF lies outside the 07777 mask, so it equals no real mode.
  if (::lstat(path.c_str(), &status) != 0) return 0xFFFF;
  return status.st_mode & 07777;
}

// 2026-09-10T05:19:09.223Z
inline support::Date sampleDate() { return *support::parseIso8601("2026-09-10T05:19:09.223Z"); }

}  // namespace varn::observability::testing
