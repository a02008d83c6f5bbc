#include "support/uuid.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstring>

#include "support/json_codec.h"
#include "support/random.h"

namespace varn::support {

namespace {

// Bumped in the child of every fork, so that a child never hands out the
// identifiers its parent's pools still hold.
std::atomic<std::uint64_t> uuidForkGeneration{0};

// Each thread draws the kernel generator's bytes for identifiers in blocks:
// one getrandom call per 32 identifiers instead of one per identifier. The
// bytes are the kernel's own, used once each and cleared as they are taken.
class UuidPool {
 public:
  void take(std::array<std::uint8_t, 16>& out) {
    const std::uint64_t generation = uuidForkGeneration.load(std::memory_order_relaxed);
    if (used_ + out.size() > sizeof block_ || generation != generation_) {
      systemRandom().fill(block_);
      used_ = 0;
      generation_ = generation;
    }
    std::memcpy(out.data(), block_ + used_, out.size());
    std::memset(block_ + used_, 0, out.size());
    used_ += out.size();
  }

 private:
  std::uint8_t block_[512] = {};
  std::size_t used_ = sizeof block_;
  std::uint64_t generation_ = 0;
};

const bool uuidForkHandler = [] {
  ::pthread_atfork(nullptr, nullptr, [] { uuidForkGeneration.fetch_add(1, std::memory_order_relaxed); });
  return true;
}();

}  // namespace

Uuid Uuid::random() {
  static_cast<void>(uuidForkHandler);
  thread_local UuidPool pool;
  Uuid id;
  pool.take(id.bytes);
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return id;
}

Uuid Uuid::random(RandomSource& source) {
  Uuid id;
  source.fill(id.bytes);
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return id;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid id;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.bytes[byte++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return id;
}

std::array<char, 36> Uuid::chars() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Filled in place: ids are written on every reply and log record, and a
  // push_back a character cost ten times as much.
  std::array<char, 36> out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out[at++] = '-';
    out[at++] = kDigits[bytes[i] >> 4];
    out[at++] = kDigits[bytes[i] & 15];
  }
  return out;
}

std::string Uuid::text() const {
  const std::array<char, 36> out = chars();
  return std::string(out.data(), out.size());
}

Json varnToJson(const Uuid& value, const JsonOptions&) { return value.text(); }

void varnFromJson(const Json& json, Uuid& value, const JsonOptions&) {
  const auto& text = json::expectString(json);
  auto parsed = Uuid::parse(text);
  if (!parsed) throw DecodeError::dataCorrupted("Attempted to decode UUID from invalid UUID string.");
  value = *parsed;
}

}  // namespace varn::support

std::size_t std::hash<varn::support::Uuid>::operator()(const varn::support::Uuid& id) const noexcept {
  std::uint64_t a;
  std::uint64_t b;
  std::memcpy(&a, id.bytes.data(), 8);
  std::memcpy(&b, id.bytes.data() + 8, 8);
  return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ull));
}
