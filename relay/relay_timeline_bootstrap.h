#pragma once
// The two JSON documents that start and carry a timeline's state inside the
// sealed relay payload; the relay never sees them.
//
// `RelayTimelineBootstrap<Projection>` is a timeline's starting point: a
// snapshot (`projection`) and the stream position it stands for (`cursor`, a
// timeline sequence number; 0 is the position before the first event). A reply
// to a timeline-head request also carries `snapshotOnly` (written only when
// set) and the head `mode`:
//
//   {"cursor":0,"projection":{...}}                               open reply
//   {"cursor":0,"mode":"backfill/v1","projection":{...},"snapshotOnly":true}
//
// `RelayTimelinePermissionFrame<Permissions>` carries a conversation's
// permission state as one timeline payload: {"eco":"happy","permissions":{...},"v":1}.
// Dates inside it travel as ISO 8601 text. `decodeIfPresent` recognises a frame
// by its version: bytes that are no JSON object with an integer "v", or with a
// "v" other than 1, are not a frame (no value, no error); a version-1 document
// that does not decode throws the JSON `DecodeError`.
//
// Both are generic over a payload with a JSON form. The field tables here
// keep the header light; the codec (`encode`, `decodeIfPresent`) is defined
// in relay/relay_timeline_bootstrap_impl.h, which a .cpp that encodes or
// decodes includes. Plain values; thread-safe to share.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/json_fields.h"

namespace varn::relay {

// The kind of head a device asked for.
enum class RelayTimelineHeadMode { compactWatch, backfill };
constexpr auto varnEnumNames(RelayTimelineHeadMode) {
  return support::makeEnumNames<RelayTimelineHeadMode>(
      "RelayTimelineHeadMode",
      {{RelayTimelineHeadMode::compactWatch, "compact-watch/v1"}, {RelayTimelineHeadMode::backfill, "backfill/v1"}});
}

// The head mode with exactly this raw value (letter case included).
constexpr std::optional<RelayTimelineHeadMode> relayTimelineHeadMode(std::string_view raw) {
  return support::enumFromRaw<RelayTimelineHeadMode>(raw);
}

template <class Projection>
struct RelayTimelineBootstrap {
  std::uint64_t cursor = 0;
  Projection projection{};
  std::optional<bool> snapshotOnly;
  std::optional<RelayTimelineHeadMode> mode;

  friend bool operator==(const RelayTimelineBootstrap&, const RelayTimelineBootstrap&) = default;
  template <class S = RelayTimelineBootstrap>
  static auto jsonFields() {
    return support::FieldTable{support::field("cursor", &S::cursor), support::field("projection", &S::projection),
                               support::field("snapshotOnly", &S::snapshotOnly), support::field("mode", &S::mode)};
  }
};

template <class Permissions>
struct RelayTimelinePermissionFrame {
  // The only frame version there is.
  static constexpr std::int64_t version = 1;

  std::int64_t v = version;
  std::string eco;  // the ecosystem's raw name ("happy", "paseo", ...)
  Permissions permissions{};

  RelayTimelinePermissionFrame() = default;
  RelayTimelinePermissionFrame(std::string ecosystem, Permissions value)
      : eco(std::move(ecosystem)), permissions(std::move(value)) {}

  // The frame as compact JSON with ISO 8601 dates. Throws the JSON writer's
  // error for permissions that do not encode.
  support::Bytes encode() const;
  // See above.
  static std::optional<RelayTimelinePermissionFrame> decodeIfPresent(support::ByteView bytes);

  friend bool operator==(const RelayTimelinePermissionFrame&, const RelayTimelinePermissionFrame&) = default;
  template <class S = RelayTimelinePermissionFrame>
  static auto jsonFields() {
    return support::FieldTable{support::field("v", &S::v), support::field("eco", &S::eco),
                               support::field("permissions", &S::permissions)};
  }
};

namespace detail {
// True when `bytes` are a JSON object whose "v" is the integer 1.
bool isPermissionFrameVersionOne(support::ByteView bytes);
}  // namespace detail

}  // namespace varn::relay
