/*
 * Builds a ZIP archive in memory and hands it to a file system as one atomic write. One pass over
 * the entries fills two buffers side by side: the local headers with their data, and the central
 * directory, whose records point back into the first. The two are then joined and closed by the
 * end record. Sizes and offsets are checked while still 64 bits wide, before they are narrowed to
 * the format's 16-bit and 32-bit fields.
 */
#include "observability/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>

#include "support/error.h"
#include "support/path.h"
#include "support/utf8.h"

namespace varn::observability {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kUtf8NameFlag = 0x0800;
constexpr std::uint16_t kStored = 0;
constexpr int kFirstDosYear = 1980;
// The year has seven bits, counted from 1980, so the last one that fits is 1980 + 127.
constexpr int kLastDosYear = 2107;

void appendLE16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

// Lowest byte first, whatever the host's byte order: 0x04034B50 goes out as 50 4B 03 04.
void appendLE32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Call this before narrowing a value to 32 bits, since the cast would silently drop the high bits.
// The value 0xFFFFFFFF itself passes.
void checkField(std::uint64_t value, std::string_view what) {
  if (value > ZipWriter::maxFieldValue) support::raise(ZipError::archiveTooLarge, std::string(what));
}

}  // namespace

// crc32_z takes the length as a z_size_t, where zlib's plain crc32 takes a narrower unsigned int.
// The start value 0 is that of an empty input.
std::uint32_t ZipWriter::crc32(std::string_view data) {
  return static_cast<std::uint32_t>(
      ::crc32_z(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<z_size_t>(data.size())));
}

ZipWriter::DosDateTime ZipWriter::dosDateTime(support::Date date) {
  // A date the calendar cannot split counts as 1980-01-01 00:00:00.
  support::UtcFields f{kFirstDosYear, 1, 1, 0, 0, 0, 0};
  if (std::isfinite(date.secondsSince2001)) {
    // Roughly 999 years in seconds, tested on both sides of 2001. Outside this span the calendar
    // split is not called and f keeps its defaults.
    constexpr double kYear3000 = 31'525'000'000.0;
    if (std::abs(date.secondsSince2001) < kYear3000) f = support::utcFields(date);
  }
  const int year = std::clamp(f.year, kFirstDosYear, kLastDosYear);
  DosDateTime result;
  // Packed as hour, minute and two-second units in 5, 6 and 5 bits: 13:45:31 gives 13 * 2048 + 45
  // * 32 + 15 = 28079.
  result.time = static_cast<std::uint16_t>(f.hour * 2048 + f.minute * 32 + f.second / 2);
  // Packed as year, month and day in 7, 4 and 5 bits: 2024-05-17 gives 44 * 512 + 5 * 32 + 17 =
  // 22705.
  result.date = static_cast<std::uint16_t>((year - kFirstDosYear) * 512 + f.month * 32 + f.day);
  return result;
}

// Each entry costs 30 bytes plus name and data in the local part and 46 plus name in the
// directory; the end record adds 22. One entry "a.txt" with 3 bytes gives 38 + 51 + 22 = 111
// bytes.
std::string ZipWriter::archive(const std::vector<ZipEntry>& entries, support::Date modifiedAt) {
  if (entries.size() > maxEntries) support::raise(ZipError::tooManyEntries, std::to_string(entries.size()));
  const DosDateTime stamp = dosDateTime(modifiedAt);

  std::string local;
  std::string central;
  for (const ZipEntry& entry : entries) {
    // The length is checked after this step because a replacement character takes three bytes, so
    // the name can grow.
    const std::string name = support::sanitizeUtf8(entry.path);
    if (name.size() > maxNameBytes) support::raise(ZipError::nameTooLong, name.substr(0, 64));
    checkField(entry.data.size(), name);
    // Must be taken before anything of this entry is appended: the directory record needs the
    // position where its local header starts.
    const auto offset = static_cast<std::uint64_t>(local.size());
    checkField(offset, name);
    const std::uint32_t crc = crc32(entry.data);
    const auto size = static_cast<std::uint32_t>(entry.data.size());
    const auto nameLength = static_cast<std::uint16_t>(name.size());

    appendLE32(local, kLocalHeaderSignature);
    appendLE16(local, kVersion);
    appendLE16(local, kUtf8NameFlag);
    appendLE16(local, kStored);
    appendLE16(local, stamp.time);
    appendLE16(local, stamp.date);
    appendLE32(local, crc);
    appendLE32(local, size);
    appendLE32(local, size);
    appendLE16(local, nameLength);
    appendLE16(local, 0);  // extra field length
    local.append(name);
    local.append(entry.data);

    appendLE32(central, kCentralHeaderSignature);
    appendLE16(central, kVersion);  // made by: version 2.0, MS-DOS attributes
    appendLE16(central, kVersion);
    appendLE16(central, kUtf8NameFlag);
    appendLE16(central, kStored);
    appendLE16(central, stamp.time);
    appendLE16(central, stamp.date);
    appendLE32(central, crc);
    appendLE32(central, size);
    appendLE32(central, size);
    appendLE16(central, nameLength);
    appendLE16(central, 0);  // extra field length
    appendLE16(central, 0);  // file comment length
    appendLE16(central, 0);  // disk number start
    appendLE16(central, 0);  // internal attributes
    appendLE32(central, 0);  // external attributes
    appendLE32(central, static_cast<std::uint32_t>(offset));
    central.append(name);
  }
  // The loop checked each offset before its entry was appended, so the size after the last entry
  // still has to be checked here.
  checkField(local.size(), "central directory offset");
  checkField(central.size(), "central directory size");

  std::string out = std::move(local);
  // The directory starts where the local part ends, so this must be read before central is
  // appended.
  const auto centralOffset = static_cast<std::uint32_t>(out.size());
  const auto centralSize = static_cast<std::uint32_t>(central.size());
  out.append(central);
  appendLE32(out, kEndRecordSignature);
  appendLE16(out, 0);  // this disk
  appendLE16(out, 0);  // disk where the central directory starts
  appendLE16(out, static_cast<std::uint16_t>(entries.size()));
  appendLE16(out, static_cast<std::uint16_t>(entries.size()));
  appendLE32(out, centralSize);
  appendLE32(out, centralOffset);
  appendLE16(out, 0);  // comment length
  return out;
}

void ZipWriter::write(const std::vector<ZipEntry>& entries, const std::string& to, support::Date modifiedAt) {
  write(entries, to, modifiedAt, *defaultFileSystem());
}

void ZipWriter::write(const std::vector<ZipEntry>& entries, const std::string& to, support::Date modifiedAt,
                      FileSystem& fileSystem) {
  std::string directory(support::deletingLastPathComponent(to));
  // An empty directory stands for the current one.
  if (directory.empty()) directory = ".";
  if (const std::error_code error = fileSystem.createDirectories(directory)) {
    support::raise(FileError::createDirectoryFailed, directory + ": " + error.message());
  }
  // The archive is complete before the file system call begins, so a ZipError leaves a file
  // already at `to` untouched.
  fileSystem.writeFileAtomically(to, archive(entries, modifiedAt));
}

}  // namespace varn::observability
