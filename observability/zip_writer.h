#pragma once
// A ZIP archive writer in the format's plainest form: entries stored without
// compression, each with its CRC-32, a UTF-8 name (flag bit 11) and one
// modification time in DOS form taken in UTC; no data descriptors, extra
// fields, comments, ZIP64 records or directory entries. A name with "/" in it
// is a plain file name that carries a path. The byte layout is described in
// observability/LOG_FORMAT.md.
//
// All functions are pure or write one file; any thread may call them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "observability/file_system.h"
#include "support/date.h"
#include "support/enum_names.h"

namespace varn::observability {

struct ZipEntry {
  std::string path;  // UTF-8; invalid sequences are written as U+FFFD
  std::string data;  // the bytes, stored unchanged
  friend bool operator==(const ZipEntry&, const ZipEntry&) = default;
};

// Input the format cannot hold (no ZIP64 form is written).
VARN_ENUM(ZipError, tooManyEntries, nameTooLong, archiveTooLarge)

class ZipWriter {
 public:
  static constexpr std::size_t maxEntries = 0xFFFF;
  static constexpr std::size_t maxNameBytes = 0xFFFF;
  // Entry data, the central directory and every offset must stay below 4 GiB.
  static constexpr std::uint64_t maxFieldValue = 0xFFFFFFFF;

  struct DosDateTime {
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    friend bool operator==(const DosDateTime&, const DosDateTime&) = default;
  };

  // Creates the directory that contains `to` (with its parents, mode 0700),
  // then writes the archive to `to` in one atomic step (a private file beside
  // it renamed into place), replacing any file of that name. Throws
  // `Error(ZipError)` for input beyond the format's bounds (nothing is
  // written) and `Error(FileError)` if making the directory or writing the
  // file fails (no partial archive becomes visible).
  static void write(const std::vector<ZipEntry>& entries, const std::string& to, support::Date modifiedAt);
  static void write(const std::vector<ZipEntry>& entries, const std::string& to, support::Date modifiedAt,
                    FileSystem& fileSystem);

  // The archive's bytes. Throws `Error(ZipError)`.
  static std::string archive(const std::vector<ZipEntry>& entries, support::Date modifiedAt);

  // CRC-32 of the ZIP format (reflected polynomial 0xEDB88320); 0 for no bytes.
  static std::uint32_t crc32(std::string_view data);

  // The UTC calendar time of `date` in DOS form: seconds in two-second units
  // (an odd second is truncated), years before 1980 written as 1980 and years
  // after 2107 as 2107, each with their own month and day.
  static DosDateTime dosDateTime(support::Date date);

  ZipWriter() = delete;
};

}  // namespace varn::observability
