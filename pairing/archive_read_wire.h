#pragma once
// Two small formats of the relay's operation traffic.
//
// `ArchiveReadWire`: a device's request for one page of archived agents,
// {"v":2,"kind":"orgStateRead","afterAgentID":"..."} ("afterAgentID" left out
// when absent). Only version 2 of that kind is valid.
//
// `GitOperationResultWire`: cuts a git facts result into parts of at most
// 20,480 bytes, so that each travels as one data update of a business
// operation, and joins them again. The head part is the result with an empty
// "branches" array; every further part is {"branches":[...]} with one or more
// branch objects packed greedily. Layout in pairing/WIRE.md.
//
// Pure functions; thread-safe. `split` and `join` throw `support::Error` with
// an `InvalidResult` code, or the JSON reader's `support::DecodeError` for
// text that is not JSON; nothing partial is returned.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_fwd.h"
#include "support/json_hooks.h"

namespace varn::pairing {

struct ArchiveReadWire {
  static constexpr std::int64_t currentVersion = 2;
  static constexpr std::string_view requestKind = "orgStateRead";
  // The most entries one page answers.
  static constexpr std::size_t pageSize = 128;

  std::int64_t v = currentVersion;
  std::string kind = std::string(requestKind);
  std::optional<std::string> afterAgentID;

  ArchiveReadWire() = default;
  explicit ArchiveReadWire(std::optional<std::string> after) : afterAgentID(std::move(after)) {}

  bool isValid() const { return v == currentVersion && kind == requestKind; }

  friend bool operator==(const ArchiveReadWire&, const ArchiveReadWire&) = default;
  template <class Self = ArchiveReadWire>
  static auto jsonFields() {
    return support::FieldTable{support::field("v", &Self::v), support::field("kind", &Self::kind),
                               support::field("afterAgentID", &Self::afterAgentID)};
  }
};

VARN_DECLARE_JSON(ArchiveReadWire)

namespace GitOperationResultWire {

VARN_ENUM(InvalidResult, malformed, tooLarge)

inline constexpr std::size_t maximumPartBytes = 20480;
inline constexpr std::size_t maximumInputBytes = 1048576;
inline constexpr std::size_t maximumTotalBytes = 1048576;
inline constexpr std::string_view branchPartPrefix = R"({"branches":[)";
inline constexpr std::string_view branchPartSuffix = "]}";
static_assert(branchPartPrefix.size() == 13 && branchPartSuffix.size() == 2);

// The parts of one git facts result, head first.
std::vector<support::Bytes> split(support::ByteView result);

// One result from its parts. Also refuses (tooLarge) parts whose total is
// over `maximumTotalBytes` or a part over `maximumPartBytes`, before parsing:
// no split makes them, and a device reads parts from the network.
support::Bytes join(const std::vector<support::Bytes>& parts);

}  // namespace GitOperationResultWire

}  // namespace varn::pairing
