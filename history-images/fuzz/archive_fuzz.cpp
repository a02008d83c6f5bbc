/*
 * Runs arbitrary bytes through the archive header parser, the turn record decoder and the image
 * probe, and throws std::logic_error when an answer breaks a property. Each check returns quietly
 * when the decoder refuses the input in the expected way, and otherwise tests the accepted value
 * against the input or against a second run. The checks share no state, so they can be called in
 * any order.
 */
#include "history-images/fuzz/archive_fuzz.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "history-images/archive_header.h"
#include "history-images/image_codec.h"
#include "history-images/turn_archive.h"
#include "support/text.h"
#include "support/error.h"
#include "support/json_codec.h"

namespace varn::history_images::fuzzing {

void checkArchiveHeader(support::ByteView data) {
  ArchiveHeader header;
  try {
    header = ArchiveHeader::parse(data);
  } catch (const support::Error& e) {
    // A support::Error with another code is a broken property, not a refusal, and so becomes a
    // logic_error.
    if (!e.is(IrohImageArchiveFailure::invalidData)) throw std::logic_error("a refusal other than invalidData");
    return;
  }
  if (!ArchiveHeader::isValid(header.references)) throw std::logic_error("an invalid header was accepted");
  // The shortest header has a length of 1, which puts the data at 5. An offset equal to the size
  // is accepted: the header may end exactly where the bytes do.
  if (header.dataOffset < 5 || header.dataOffset > data.size()) throw std::logic_error("the data offset is outside");
  const std::string written = support::writeJson(support::encodeJson(header.references));
  // The same prefix that parse reads, high byte first: 258 bytes of text give 0, 0, 1, 2.
  support::Bytes again{static_cast<std::uint8_t>(written.size() >> 24), static_cast<std::uint8_t>(written.size() >> 16),
                       static_cast<std::uint8_t>(written.size() >> 8), static_cast<std::uint8_t>(written.size())};
  again.insert(again.end(), written.begin(), written.end());
  // parse refuses text over 16,384 bytes for its length alone, so the size is tested first and
  // longer text skips the comparison. This call stands outside the try block, so a refusal of the
  // rewritten header also reaches the caller as an exception.
  if (written.size() <= ArchiveHeader::maximumHeaderBytes && ArchiveHeader::parse(again).references != header.references) {
    throw std::logic_error("a header written back parses to other references");
  }
}

// Only support::DecodeError counts as a refusal here; an exception of another type from
// decodeRecord passes through to the caller.
void checkTurnRecord(support::ByteView data) {
  TurnArchiveRecord record;
  try {
    record = IrohTurnArchive::decodeRecord(data);
  } catch (const support::DecodeError&) {
    return;
  }
  std::vector<std::string> asked = record.toolIDs;
  // The last id is held back, so that a command kind answered without being asked for can show up
  // below. A record with a single id asks for nothing.
  if (!asked.empty()) asked.pop_back();
  const peer_protocol::TurnDiffSnapshot snapshot = IrohTurnArchive::snapshotOf(record, "/work/space", asked);
  for (const auto& [tool, patches] : snapshot.toolFiles) {
    for (const auto& patch : patches) {
      // The empty test must come first, because front on an empty string is undefined.
      if (patch.path.empty() || patch.path.front() == '/') throw std::logic_error("a path outside the workspace");
      // Read as unsigned, the bytes of non-ASCII text (0x80 and up) do not turn negative and so do
      // not count as control characters.
      for (const unsigned char c : patch.path) {
        if (c < 0x20 || c == 0x7F) throw std::logic_error("a control character in a path");
      }
      for (const std::string_view part : support::splitOn(patch.path, '/')) {
        std::string lower(part);
        // Lowers ASCII letters only, without regard to the locale, so that ".GIT" and ".Git" are
        // caught along with ".git".
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (part.empty() || part == "." || part == ".." || lower == ".git") throw std::logic_error("a forbidden path part");
      }
    }
  }
  if (snapshot.commandKinds) {
    for (const auto& [tool, kind] : *snapshot.commandKinds) {
      if (std::find(asked.begin(), asked.end(), tool) == asked.end()) throw std::logic_error("a command kind not asked for");
      if (kind != "read" && kind != "search") throw std::logic_error("an unknown command kind");
    }
  }
}

void checkImageProbe(support::ByteView data) {
  using image_codec::ImageKind;
  const std::optional<image_codec::ImageInfo> info = image_codec::probe(data);
  // Held at another address, so an answer that depended on where the bytes lie, or on what follows
  // them, can show as a difference.
  const support::Bytes copy(data.begin(), data.end());
  for (const auto& again : {image_codec::probe(data), image_codec::probe(copy)}) {
    // Presence is compared first: past that test both values are set or both are empty, so the
    // fields are read only when they exist.
    if (again.has_value() != info.has_value() ||
        (info && (again->kind != info->kind || again->width != info->width || again->height != info->height))) {
      throw std::logic_error("a probe answered otherwise on another read");
    }
  }
  if (!info) return;
  if (info->width <= 0 || info->height <= 0) throw std::logic_error("a probe answered no pixels");
  static constexpr std::uint8_t ftyp[] = {'f', 't', 'y', 'p'};
  // Stays false for a kind that matches no case, which then fails the test after the switch.
  bool carried = false;
  switch (info->kind) {
    // libjpeg reads past stray bytes between its start marker and the next
    // marker, so a JPEG here needs only FF D8 (matchesMimeType asks FF D8 FF).
    case ImageKind::jpeg: carried = data.size() >= 2 && data[0] == 0xFF && data[1] == 0xD8; break;
    case ImageKind::png: carried = image_codec::matchesMimeType(data, "image/png"); break;
    case ImageKind::heic: carried = image_codec::isHeic(data) && image_codec::matchesMimeType(data, "image/heic"); break;
    case ImageKind::other:
      // The box type follows a four-byte box size, hence the offset of 4 and the minimum of 8
      // bytes. A HEIC file reported as other fails here through isHeic.
      carried = data.size() >= 8 && std::equal(std::begin(ftyp), std::end(ftyp), data.begin() + 4) &&
                !image_codec::isHeic(data);
      break;
  }
  if (!carried) throw std::logic_error("a probe answered a kind the bytes do not carry");
  // The full decode of images within a small budget of pixels (a large one
  // only costs time): the same verdict on every read, and only for an image
  // whose decode can also make a thumbnail.
  if (!image_codec::withinPixelLimits(info->width, info->height) || info->width * info->height > 4'000'000) return;
  const bool complete = image_codec::decodesCompletely(data);
  if (image_codec::decodesCompletely(copy) != complete) throw std::logic_error("a full decode answered otherwise");
  // The rule runs one way: nothing is asked of an image whose full decode fails.
  if (complete && !image_codec::thumbnail(data, 32)) throw std::logic_error("a complete image made no thumbnail");
}

}  // namespace varn::history_images::fuzzing
