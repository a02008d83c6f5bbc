#include "history-images/fuzz/archive_fuzz.h"

#include <stdexcept>
#include <string>

#include "history-images/archive_header.h"
#include "support/error.h"
#include "support/json_codec.h"

namespace varn::history_images::fuzzing {

void checkArchiveHeader(support::ByteView data) {
  ArchiveHeader header;
  try {
    header = ArchiveHeader::parse(data);
  } catch (const support::Error& e) {
    if (!e.is(IrohImageArchiveFailure::invalidData)) throw std::logic_error("a refusal other than invalidData");
    return;
  }
  if (!ArchiveHeader::isValid(header.references)) throw std::logic_error("an invalid header was accepted");
  if (header.dataOffset < 5 || header.dataOffset > data.size()) throw std::logic_error("the data offset is outside");
  const std::string written = support::writeJson(support::encodeJson(header.references));
  support::Bytes again{static_cast<std::uint8_t>(written.size() >> 24), static_cast<std::uint8_t>(written.size() >> 16),
                       static_cast<std::uint8_t>(written.size() >> 8), static_cast<std::uint8_t>(written.size())};
  again.insert(again.end(), written.begin(), written.end());
  if (written.size() <= ArchiveHeader::maximumHeaderBytes && ArchiveHeader::parse(again).references != header.references) {
    throw std::logic_error("a header written back parses to other references");
  }
}

}  // namespace varn::history_images::fuzzing
