#pragma once
// The fixed texts of the relay channel crypto: the HKDF labels that give
// every channel its own key, the purpose tags of operation messages and the
// downlink marker of timeline streams.
//
// Device and connector must use the same bytes: these values never change
// once devices are paired (a change breaks every existing pairing). Each is
// ASCII; every one differs from every other; none holds "|", the separator
// of contexts and authenticated data, so no field can run into the next. A
// lane's label is the prefix, the lane's raw value and the suffix
// ("varn-tolm relay read lane history v1"); no fixed label starts with the
// prefix, so no lane label equals another label. The table is repeated in
// docs/ARCHITECTURE.md ("Key derivation labels").

#include <array>
#include <string_view>

namespace varn::relay::labels {

inline constexpr std::string_view operation = "varn-tolm relay operation v1";
inline constexpr std::string_view lanePrefix = "varn-tolm relay read lane ";
inline constexpr std::string_view laneSuffix = " v1";
inline constexpr std::string_view terminal = "varn-tolm relay terminal v1";
inline constexpr std::string_view timeline = "varn-tolm relay timeline v1";
inline constexpr std::string_view homeTimeline = "varn-tolm relay home timeline v1";
inline constexpr std::string_view probe = "varn-tolm relay probe v1";

// Purposes of the operation cipher.
inline constexpr std::string_view requestTag = "operation-request";
inline constexpr std::string_view manifestTag = "operation-manifest";
inline constexpr std::string_view partTag = "operation-part";
inline constexpr std::string_view eventTag = "operation-event";

// Ends the context of every timeline stream: a stream has one direction.
inline constexpr std::string_view downlinkMarker = "downlink";

namespace detail {

inline constexpr std::array<std::string_view, 12> all = {operation,   lanePrefix,   laneSuffix, terminal,
                                                         timeline,    homeTimeline, probe,      requestTag,
                                                         manifestTag, partTag,      eventTag,   downlinkMarker};

constexpr bool isAsciiWithoutSeparator(std::string_view text) {
  for (const char c : text) {
    if (c == '|' || static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
  }
  return !text.empty();
}

constexpr bool allDistinctAndClean() {
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!isAsciiWithoutSeparator(all[i])) return false;
    for (std::size_t j = i + 1; j < all.size(); ++j) {
      if (all[i] == all[j]) return false;
    }
  }
  return true;
}

constexpr bool noLabelLooksLikeALaneLabel() {
  for (const auto label : {operation, terminal, timeline, homeTimeline, probe}) {
    if (label.starts_with(lanePrefix)) return false;
  }
  return true;
}

}  // namespace detail

static_assert(detail::allDistinctAndClean(), "relay labels must differ, be ASCII and hold no '|'");
static_assert(detail::noLabelLooksLikeALaneLabel(), "a fixed label must not be a lane label");

}  // namespace varn::relay::labels
