#pragma once
// The name of a git object as a value: the 20 bytes of a SHA-1 name or the 32
// of a SHA-256 one, held inline, so that a listing of thousands of refs does
// not allocate a string for each name.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varn::git {

class GitObjectID {
 public:
  // No object: what a listing line without a readable name gets.
  GitObjectID() = default;

  // 40 or 64 hexadecimal digits, in either case; none for anything else.
  static std::optional<GitObjectID> parse(std::string_view hex) noexcept;

  bool empty() const noexcept { return size_ == 0; }
  // 0, 20 or 32.
  std::size_t size() const noexcept { return size_; }
  std::span<const std::uint8_t> bytes() const noexcept { return {bytes_.data(), size_}; }
  // Lower-case hexadecimal, as git prints it; empty for no object.
  std::string text() const;

  friend bool operator==(const GitObjectID&, const GitObjectID&) = default;

 private:
  std::array<std::uint8_t, 32> bytes_{};
  std::uint8_t size_ = 0;
};

}  // namespace varn::git
