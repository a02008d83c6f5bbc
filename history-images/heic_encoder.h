#pragma once
// HEIC (HEVC) encoding of 8-bit pixels through libheif, inside the library.
//
// The encoder's threads keep to the cores the calling thread may run on:
// x265 sets the CPU affinity of its worker threads to every core of their
// NUMA node, so where the calling thread may use fewer cores than the
// machine has, it encodes without worker threads (its frame threads take the
// caller's affinity as they start).

#include <cstddef>
#include <cstdint>
#include <optional>

#include "support/bytes.h"

namespace varn::history_images::heic_encoder {

struct Pixels {
  const std::uint8_t* data = nullptr;  // rows from the top
  int width = 0;
  int height = 0;
  std::size_t stride = 0;  // bytes from one row to the next
  int bands = 3;           // 1 (grey) or 3 (red, green, blue)
};

// HEIC with quality 1 to 100, no metadata; none when the pixels are not of
// that form, the encoder fails, or the system has no HEVC encoder.
std::optional<support::Bytes> encode(const Pixels& pixels, int quality);

// Whether the calling thread may run on fewer cores than the machine has
// online, so that the encoder starts no worker threads.
bool affinityNarrowed();

}  // namespace varn::history_images::heic_encoder
