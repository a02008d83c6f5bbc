/*
 * Lets the key store tests look at a store from outside: they read and overwrite its files byte
 * for byte, check permissions, and collect what it logs. The log sink is handed to a store at
 * construction and the entries are read afterwards.
 */
#pragma once
// Helpers shared by the key store tests.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "observability/log_record.h"
#include "support/tests/temporary_directory.h"

namespace varn::connector::keys_testing {

using support::testing::TemporaryDirectory;

inline std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline unsigned modeOf(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The mask drops the file type bits, so a private folder compares equal to 0700.
  return st.st_mode & 07777;
}

// The entries a store wrote to its system log.
struct CapturedLog {
  struct Entry {
    observability::LogLevel level;
    std::string category;
    std::string message;
  };
  std::vector<Entry> entries;
  // The sink keeps a pointer to this object, which must outlive the store and stay in place.
  auto sink() {
    return [this](observability::LogLevel level, std::string_view category, std::string_view message) {
      entries.push_back({level, std::string(category), std::string(message)});
    };
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const Entry& e : entries) out.push_back(e.message);
    return out;
  }
};

}  // namespace varn::connector::keys_testing
