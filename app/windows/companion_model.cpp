/*
 * Reads a pairing invitation from its JSON text and answers small questions about ecosystems from
 * a list of statuses. The functions share no state and report failure through their result: none,
 * an empty name or a null pointer.
 */
#include "app/windows/companion_model.h"
#include "support/json_library.h"

#include <cmath>
#include <limits>

#include "support/json_fwd.h"

namespace varn::app {

std::optional<PairPayloadWire> decodePairPayloadWire(std::string_view json) {
  // Checked before parsing, so an oversized text costs no parse; exactly 65536 bytes still pass.
  if (json.size() > kMaxPairPayloadJsonBytes) return std::nullopt;
  support::Json document;
  try {
    document = support::parseJson(json);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!document.is_object()) return std::nullopt;
  auto payload = document.find("payload");
  auto expiresAt = document.find("expiresAt");
  if (payload == document.end() || !payload->is_string()) return std::nullopt;
  if (expiresAt == document.end()) return std::nullopt;
  std::int64_t seconds = 0;
  // Asked first because is_number_integer() is true for unsigned numbers too: 9223372036854775808
  // would otherwise turn negative instead of being refused.
  if (expiresAt->is_number_unsigned()) {
    const auto value = expiresAt->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    seconds = static_cast<std::int64_t>(value);
  } else if (expiresAt->is_number_integer()) {
    seconds = expiresAt->get<std::int64_t>();
  } else if (expiresAt->is_number_float()) {
    // An integral number written with a fraction part (3.0) reads as an integer.
    const double value = expiresAt->get<double>();
    // The bounds stay below 2^63 (about 9.223e18), so the cast cannot overflow: 3.0 gives 3, while
    // 3.5 and 1e19 give none.
    if (!(value >= -9.2e18 && value <= 9.2e18) || value != std::floor(value)) return std::nullopt;
    seconds = static_cast<std::int64_t>(value);
  } else {
    return std::nullopt;
  }
  return PairPayloadWire{payload->get<std::string>(), seconds};
}

std::string_view ecosystemDisplayName(Ecosystem eco) {
  switch (eco) {
    case Ecosystem::happy: return "Happy";
    case Ecosystem::paseo: return "Paseo";
    case Ecosystem::herdr: return "herdr";
    case Ecosystem::opencode: return "OpenCode";
  }
  return "";
}

// The result points into the caller's vector and is valid only while that vector is unchanged.
// With duplicates the earliest entry wins.
const connector::EcosystemStatus* firstStatus(const std::vector<connector::EcosystemStatus>& statuses,
                                              Ecosystem eco) {
  for (const auto& status : statuses) {
    if (status.eco == eco) return &status;
  }
  return nullptr;
}

bool isDiscovered(const std::vector<connector::EcosystemStatus>& statuses, Ecosystem eco) {
  const auto* status = firstStatus(statuses, eco);
  return status && status->state.isInstalled();
}

}  // namespace varn::app
