#pragma once
// Private to connector/keys/: the files of one store directory, one file per
// item, named by the caller (names never hold "/" or begin with ".").
//
// `write` creates the directory and its missing parents with mode 0700 (an
// existing directory is left as it is), writes the bytes to a hidden
// temporary file created with mode 0600 before its first byte, flushes it to
// disk, renames it over the item and flushes the directory: a reader, or a
// process killed at any point, sees the old content or the new one, never a
// part. Temporary files a killed writer left are removed by the next write;
// those of live writers, in this process or another, stay theirs
// (support::writeFileAtomically).
// Failures throw std::system_error; a failure before the rename leaves the
// old content in place.
//
// A value holding only the directory path; thread-safe as the file system is.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/bytes.h"
#include "support/date.h"

namespace varn::connector::keys_detail {

class DirectoryFiles {
 public:
  // Items larger than this read as absent (no store item comes near it).
  static constexpr std::size_t maximumItemBytes = 4 << 20;

  explicit DirectoryFiles(std::string directory) : directory_(std::move(directory)) {}

  const std::string& directory() const { return directory_; }
  std::string path(std::string_view name) const;

  void write(std::string_view name, support::ByteView bytes) const;
  // The whole regular file, or none on any failure (absence included).
  std::optional<support::Bytes> read(std::string_view name) const;
  // The whole file; none when it does not exist; throws std::system_error
  // for any other failure.
  std::optional<support::Bytes> readOrThrow(std::string_view name) const;
  // Deletes the file; any failure, absence included, is ignored.
  void remove(std::string_view name) const;
  // The names in the directory (no hidden ones), in listing order; empty when
  // it cannot be listed.
  std::vector<std::string> list() const;
  std::optional<support::Date> modified(std::string_view name) const;

 private:
  std::string directory_;
};

// Creates `directory` and its missing parents with `mode`; existing ones stay.
void createDirectories(const std::string& directory, unsigned mode);
// Writes `bytes` to `path` atomically as `DirectoryFiles::write` does, the
// file with `mode`.
void writeFileAtomically(const std::string& path, support::ByteView bytes, unsigned mode);

}  // namespace varn::connector::keys_detail
