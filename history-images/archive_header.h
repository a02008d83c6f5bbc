#pragma once
// The header at the start of an image archive file (layout in
// history-images/image_archive.h and ARCHIVE_FORMAT.md), and the archive's
// failure vocabulary. Kept apart from the archive so that the decoder of
// file bytes builds on its own (its fuzz target compiles it standalone).

#include <cstdint>
#include <vector>

#include "peer-protocol/attachment_messages.h"
#include "support/bytes.h"
#include "support/enum_names.h"

namespace varn::history_images {

VARN_ENUM(IrohImageArchiveFailure, notFound, invalidData, conflictingInput, quotaExceeded)

// The header at the start of an archive file.
struct ArchiveHeader {
  static constexpr std::uint32_t maximumHeaderBytes = 16'384;
  static constexpr std::size_t maximumImages = 4;
  std::vector<peer_protocol::IrohHistoryImageReference> references;
  std::uint64_t dataOffset = 0;  // 4 + N

  // The header of `fileStart` (the file's first bytes, at least 4 + N of
  // them). invalidData for a short or malformed header; reads at most 16,388 bytes.
  static ArchiveHeader parse(support::ByteView fileStart);
  // Valid: 1 to 4 valid references, no image id twice.
  static bool isValid(const std::vector<peer_protocol::IrohHistoryImageReference>& references);
};

}  // namespace varn::history_images
