/*
 * Parses the socket table a second time with code of its own and holds the rows that `entries`
 * gives to that result. `checkTcpTable` feeds the reader the whole table and then one line at a
 * time; `checkLine` splits each line into columns, decides whether a row is due and compares that
 * row field by field. The rows gathered by line must equal those of the whole read, and one listed
 * connection is then looked up through `ownerOf`. No state outlives a call, and a mismatch is
 * reported through `require`.
 */
#include "bridges/paseo/bridge/fuzz/tcp_table_fuzz.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "net/listener_ownership.h"
#include "support/tests/fuzz_property.h"

namespace varn::paseo::fuzzing {

namespace {

using support::testing::require;

// A number in `base` that fills the whole text of at most `digits` digits.
template <class T>
std::optional<T> wholeNumber(std::string_view text, std::size_t digits, int base) {
  // The digit limit also rules out overflow: 8 hex digits fit 32 bits, and a uid's 10 decimal
  // digits fit 64.
  if (text.empty() || text.size() > digits) return std::nullopt;
  T value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // `from_chars` stops at the first character it cannot use, so "12G" in base 16 parses as 0x12
  // and only the end check refuses it.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The views point into `line`, which must outlive them. Runs of blanks give no empty columns: " 0:
// 0100007F:1F90" gives "0:" and "0100007F:1F90".
std::vector<std::string_view> columnsOf(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while ((at = line.find_first_not_of(" \t", at)) != std::string_view::npos) {
    // The last column has no blank after it; `min` turns that `npos` into the line's end.
    const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
    out.push_back(line.substr(at, end - at));
    at = end;
  }
  return out;
}

// Whether `column` ("ADDRESS:PORT", 8 or 32 hex digits of address) says `end`.
bool says(std::string_view column, const net::TcpSocketEndpoint& end) {
  const std::size_t colon = column.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view address = column.substr(0, colon);
  const auto port = wholeNumber<std::uint32_t>(column.substr(colon + 1), 8, 16);
  // A second colon in the column would land in the port text and fail to parse.
  if (!port || *port != end.port || address.size() != (end.isV6 ? 32u : 8u)) return false;
  for (std::size_t word = 0; word < address.size() / 8; ++word) {
    const auto value = wholeNumber<std::uint32_t>(address.substr(word * 8, 8), 8, 16);
    std::uint32_t stored = 0;
    // Each word is compared in the machine's own byte order: on a little-endian host "0100007F"
    // matches the stored bytes 7F 00 00 01, which is 127.0.0.1.
    std::memcpy(&stored, end.address.data() + word * 4, 4);
    if (!value || *value != stored) return false;
  }
  // An IPv4 end must leave the bytes after its first four zero, so that equal addresses also
  // compare equal as records.
  for (std::size_t i = end.isV6 ? 16 : 4; i < end.address.size(); ++i) {
    if (end.address[i] != 0) return false;
  }
  return true;
}

// Whether `column` is an end at all: what it says fits the record.
bool isEnd(std::string_view column) {
  const std::size_t colon = column.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view address = column.substr(0, colon);
  const auto port = wholeNumber<std::uint32_t>(column.substr(colon + 1), 8, 16);
  // Eight digits can hold more than a port: "0000FFFF" is accepted, "0001FFFF" is not.
  if (!port || *port > 0xFFFF || (address.size() != 8 && address.size() != 32)) return false;
  for (std::size_t word = 0; word < address.size() / 8; ++word) {
    if (!wholeNumber<std::uint32_t>(address.substr(word * 8, 8), 8, 16)) return false;
  }
  return true;
}

void checkLine(std::string_view line, const std::vector<net::TcpTableEntry>& rows) {
  require(rows.size() <= 1, "a line gives at most one row");
  const auto columns = columnsOf(line);
  const auto uid = columns.size() >= 8 ? wholeNumber<std::uint64_t>(columns[7], 10, 10) : std::nullopt;
  // The column count comes first, as the later terms index the columns. The uid is read as 64 bits
  // and then bounded, so a ten-digit value too large for `uid_t` makes the line unreadable instead
  // of wrapping.
  const bool readable = columns.size() >= 8 && isEnd(columns[1]) && isEnd(columns[2]) &&
                        wholeNumber<std::uint32_t>(columns[3], 8, 16) && uid &&
                        *uid <= std::numeric_limits<uid_t>::max();
  require(rows.size() == (readable ? 1u : 0u), "a line gives a row exactly when its columns say one");
  if (rows.empty()) return;
  const net::TcpTableEntry& row = rows.front();
  require(says(columns[1], row.local), "the local end is the line's second column");
  require(says(columns[2], row.remote), "the remote end is the line's third column");
  require(row.state == static_cast<int>(*wholeNumber<std::uint32_t>(columns[3], 8, 16)),
          "the state is the line's fourth column");
  // `uid` is set here: a row exists, so the check above has already found the line readable.
  require(row.uid == *uid, "the uid is the line's eighth column");
}

}  // namespace

void checkTcpTable(support::ByteView data) {
  const std::string_view table(reinterpret_cast<const char*>(data.data()), data.size());
  const std::vector<net::TcpTableEntry> whole = net::ProcNetTcpListenerOwnership::entries(table);
  std::vector<net::TcpTableEntry> byLine;
  std::size_t start = table.find('\n');  // past the header line
  while (start != std::string_view::npos && start + 1 < table.size()) {
    const std::size_t end = std::min(table.find('\n', start + 1), table.size());
    const std::string_view line = table.substr(start + 1, end - start - 1);
    // The reader skips a header line, so the lone line gets an empty one in front.
    const std::vector<net::TcpTableEntry> rows = net::ProcNetTcpListenerOwnership::entries("\n" + std::string(line));
    checkLine(line, rows);
    byLine.insert(byLine.end(), rows.begin(), rows.end());
    // For "H\nA\nB\n" the lines are "A" and "B": the loop ends at the final break, with no empty
    // line after it.
    start = end == table.size() ? std::string_view::npos : end;
  }
  require(whole == byLine, "the table read whole gives the rows of its lines");
  // The first connection the table lists: one ownerOf per input keeps a long
  // table quick to check.
  for (const net::TcpTableEntry& row : whole) {
    if (row.state == 0x0A) continue;
    const auto owner = net::ProcNetTcpListenerOwnership::ownerOf(table, {}, row.remote, row.local);
    require(owner.has_value(), "a listed connection has an owner");
    bool known = false;
    // Any row's uid will do, not just this row's, since several rows may list the same two ends.
    for (const net::TcpTableEntry& other : whole) known = known || other.uid == *owner;
    require(known, "an owner is a row's uid");
    break;
  }
}

}  // namespace varn::paseo::fuzzing
