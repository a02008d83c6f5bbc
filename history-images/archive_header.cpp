/*
 * Decodes the header of an archive file: a four-byte length, then that many bytes of JSON listing
 * image references. The length is checked against its limits and against the bytes at hand before
 * any text is read, and isValid then judges the decoded list. Failures of these checks and of the
 * decoding leave through invalidHeader, so callers see them as invalidData.
 */
#include "history-images/archive_header.h"

#include <set>
#include <string>

#include "support/error.h"
#include "support/json_codec.h"

namespace varn::history_images {

using peer_protocol::IrohHistoryImageReference;
using support::ByteView;

namespace {

[[noreturn]] void invalidHeader(std::string detail) {
  support::raise(IrohImageArchiveFailure::invalidData, std::move(detail));
}

}  // namespace

bool ArchiveHeader::isValid(const std::vector<IrohHistoryImageReference>& references) {
  if (references.empty() || references.size() > maximumImages) return false;
  std::set<std::string> ids;
  for (const auto& reference : references) {
    if (!reference.isValid()) return false;
    // insert answers false in second for an id already in the set, which is how a repeated image
    // is found.
    if (!ids.insert(reference.image.id).second) return false;
  }
  return true;
}

ArchiveHeader ArchiveHeader::parse(ByteView fileStart) {
  if (fileStart.size() < 4) invalidHeader("the file is shorter than its header length");
  // Big-endian: the bytes 00 00 01 02 give 258. Each byte is widened before its shift, so a first
  // byte of 0x80 or more cannot run into the sign bit of an int.
  const std::uint32_t n = (std::uint32_t{fileStart[0]} << 24) | (std::uint32_t{fileStart[1]} << 16) |
                          (std::uint32_t{fileStart[2]} << 8) | std::uint32_t{fileStart[3]};
  if (n < 1 || n > maximumHeaderBytes) invalidHeader("the header length is out of bounds");
  // The size is at least 4 by now, so the subtraction cannot wrap; adding 4 to n is avoided.
  if (fileStart.size() - 4 < n) invalidHeader("the header is cut short");
  const auto text = support::toString(fileStart.subspan(4, n));
  ArchiveHeader header;
  try {
    header.references = support::decodeJson<std::vector<IrohHistoryImageReference>>(support::parseJson(text));
  } catch (const support::Error&) {
    invalidHeader("the header is not a list of references");
  } catch (const std::exception&) {
    invalidHeader("the header is not a list of references");
  }
  if (!isValid(header.references)) invalidHeader("the header's references are not valid");
  // With n from 1 to 16,384 the offset lies between 5 and 16,388.
  header.dataOffset = 4 + std::uint64_t{n};
  return header;
}

}  // namespace varn::history_images
