/*
 * Turns read budget settings, from a small file beside the control socket or from optional
 * override strings, into startup capacities. `read` sorts the file into missing, invalid or ready,
 * `document` parses only ready bytes, and `startupCapacities` falls back to the production values
 * when no document results. Overrides go onto a copy, each judged alone, so a malformed string
 * leaves its own target as it was while the others still apply. Nothing is cached: each call reads
 * the file again.
 */
#include "connector/control/read_budget_file.h"

#include <fcntl.h>

#include <cerrno>

#include "support/planted_files.h"
#include "support/text.h"

namespace varn::connector {

namespace {

// Decimal digits only (an optional "+" where allowed), at most `limit`.
std::optional<std::int64_t> decimal(std::string_view text, std::int64_t limit) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after each digit, so `value` is within `limit` before the next multiplication and a
    // long digit string cannot overflow. With 255, "256" is refused at its third digit.
    if (value > limit) return std::nullopt;
  }
  return value;
}

std::optional<std::int64_t> count(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  // Drops one sign only: "+8" gives 8, while "+" and "++8" are refused by `decimal`.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  const std::optional<std::int64_t> value = decimal(digits, 255);
  if (!value || *value == 0) return std::nullopt;
  return value;
}

std::optional<std::pair<std::int64_t, std::int64_t>> pair(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::size_t colon = text->find(':');
  if (colon == std::string::npos || text->find(':', colon + 1) != std::string::npos) return std::nullopt;
  const std::optional<std::int64_t> idle = decimal(std::string_view(*text).substr(0, colon), 65535);
  const std::optional<std::int64_t> total = decimal(std::string_view(*text).substr(colon + 1), 65535);
  // Idle may be zero or equal the total: "0:5" and "5:5" pass, "6:5" and "0:0" do not.
  if (!idle || !total || *total < *idle || *total == 0) return std::nullopt;
  return std::pair{*idle, *total};
}

}  // namespace

KivStartupCapacities KivStartupCapacities::production() {
  return of(pairing::ReadBudgetWire::productionCapacities);
}

KivStartupCapacities KivStartupCapacities::of(const pairing::ReadBudgetCapacities& c) {
  KivStartupCapacities out;
  // Assigns the base part alone; whatever the derived type adds keeps its initial value.
  static_cast<pairing::ReadBudgetCapacities&>(out) = c;
  return out;
}

KivStartupCapacities KivStartupCapacities::overridingForTrial(const std::optional<std::string>& gitQueueFlag,
                                                              const std::optional<std::string>& modelPrefetchFlag,
                                                              const std::optional<std::string>& gitQueries,
                                                              const std::optional<std::string>& modelQueries) const {
  KivStartupCapacities out = *this;
  if (const auto value = count(gitQueueFlag)) out.gitQueue = *value;
  if (const auto value = count(modelPrefetchFlag)) out.modelPrefetch = *value;
  // Idle and total are replaced together, so a pair checked as ordered is never mixed with an
  // older half.
  if (const auto value = pair(gitQueries)) std::tie(out.gitIdle, out.gitTotal) = *value;
  if (const auto value = pair(modelQueries)) std::tie(out.modelIdle, out.modelTotal) = *value;
  return out;
}

namespace FixedReadBudgetFile {

std::filesystem::path pathBeside(const std::filesystem::path& socketPath) {
  return socketPath.parent_path() / fileName;
}

Body read(const std::filesystem::path& socketPath) {
  // An operator's file: a link, a FIFO or anything but a small regular file
  // is refused without being followed, waited on or read.
  support::FileRead file = support::readRegularFile(AT_FDCWD, pathBeside(socketPath).string(), loadCap);
  // Only ENOENT counts as missing; any other failure, such as denied permission, is invalid.
  if (!file.contents) return file.error == ENOENT ? Body{Missing{}} : Body{Invalid{}};
  return Ready{support::Bytes(file.contents->begin(), file.contents->end())};
}

std::optional<pairing::ReadBudgetProductionDocument> document(const std::filesystem::path& socketPath) {
  Body body = read(socketPath);
  if (const Ready* ready = std::get_if<Ready>(&body)) return pairing::ReadBudgetWire::productionStartup(ready->bytes);
  return std::nullopt;
}

KivStartupCapacities startupCapacities(const std::filesystem::path& socketPath) {
  if (const auto parsed = document(socketPath)) return KivStartupCapacities::of(parsed->capacities);
  return KivStartupCapacities::production();
}

}  // namespace FixedReadBudgetFile

}  // namespace varn::connector
