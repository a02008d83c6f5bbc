/*
 * Turns rows of grey or RGB pixels into a HEIC file held in memory. encode checks the input, sets
 * up a libheif context and encoder, copies the rows into an interleaved RGB image, encodes it, and
 * collects the file through the append callback. The parameters have to be set before the image is
 * encoded. Failures reported by libheif come back as an empty optional.
 */
#include "history-images/heic_encoder.h"

#include <libheif/heif.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace varn::history_images::heic_encoder {

namespace {

// The three deleters hand libheif's C handles to unique_ptr, so that each early return in encode
// releases what was made up to then.
struct ContextFree {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct EncoderFree {
  void operator()(heif_encoder* encoder) const { heif_encoder_release(encoder); }
};
struct ImageFree {
  void operator()(heif_image* image) const { heif_image_release(image); }
};

bool ok(const heif_error& error) { return error.code == heif_error_Ok; }

// Writer callback: userdata is the Bytes object that encode gives to heif_context_write. Data is
// added at the end, so output delivered in several pieces is joined in order. The message is a
// string literal and outlives the call.
heif_error append(heif_context*, const void* data, size_t size, void* userdata) {
  auto* out = static_cast<support::Bytes*>(userdata);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

// Process id 0 means the calling thread, so the answer holds only for the thread that asks. On a
// machine with 16 cores online, a thread allowed 4 gets true. When either query fails the answer
// is false, and encode leaves the encoder's thread pools at their default.
bool affinityNarrowed() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 && CPU_COUNT(&allowed) < online;
}

std::optional<support::Bytes> encode(const Pixels& pixels, int quality) {
  // The signs are checked before the casts, so the row size is computed from positive numbers, and
  // in size_t, where an int could overflow. A row of 100 pixels in 3 bands needs a stride of at
  // least 300; padding beyond that is allowed.
  if (pixels.data == nullptr || pixels.width <= 0 || pixels.height <= 0 || (pixels.bands != 1 && pixels.bands != 3) ||
      pixels.stride < static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.bands) || quality < 1 ||
      quality > 100) {
    return std::nullopt;
  }
  const std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
  if (!context) return std::nullopt;
  heif_encoder* made = nullptr;
  if (!ok(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &made)) || made == nullptr) {
    return std::nullopt;
  }
  // Ownership is taken before the first call that can fail. Locals are destroyed in reverse order,
  // so the image and the encoder go before the context.
  const std::unique_ptr<heif_encoder, EncoderFree> encoder(made);
  if (!ok(heif_encoder_set_lossy_quality(encoder.get(), quality)) || !ok(heif_encoder_set_lossless(encoder.get(), 0))) {
    return std::nullopt;
  }
  // Full chroma for the finest qualities, as libvips chooses.
  (void)heif_encoder_set_parameter_string(encoder.get(), "chroma", quality >= 90 ? "444" : "420");
  if (affinityNarrowed()) {
    // An encoder other than x265 knows no such parameter, and keeps its own.
    (void)heif_encoder_set_parameter_string(encoder.get(), "x265:pools", "none");
  }

  heif_image* image = nullptr;
  if (!ok(heif_image_create(pixels.width, pixels.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image)) ||
      image == nullptr) {
    return std::nullopt;
  }
  const std::unique_ptr<heif_image, ImageFree> owned(image);
  if (!ok(heif_image_add_plane(image, heif_channel_interleaved, pixels.width, pixels.height, 8))) return std::nullopt;
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  // libheif picks the stride of its own plane, which may be wider than the pixels. That is why
  // rows are copied one at a time, each side stepping by its own stride.
  if (plane == nullptr || stride < pixels.width * 3) return std::nullopt;
  for (int y = 0; y < pixels.height; ++y) {
    const std::uint8_t* from = pixels.data + static_cast<std::size_t>(y) * pixels.stride;
    std::uint8_t* to = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    if (pixels.bands == 3) {
      std::memcpy(to, from, static_cast<std::size_t>(pixels.width) * 3);
      continue;
    }
    // Grey is spread over the three channels: a value of 64 becomes 64, 64, 64.
    for (int x = 0; x < pixels.width; ++x, to += 3) to[0] = to[1] = to[2] = from[x];
  }
  // The null arguments ask for the default encoding options and for no handle to the encoded
  // image.
  if (!ok(heif_context_encode_image(context.get(), image, encoder.get(), nullptr, nullptr))) return std::nullopt;
  support::Bytes out;
  heif_writer writer{};
  writer.writer_api_version = 1;
  writer.write = append;
  // A write that succeeds but delivers no bytes counts as a failure, so a returned value is never
  // empty.
  if (!ok(heif_context_write(context.get(), &writer, &out)) || out.empty()) return std::nullopt;
  return out;
}

}  // namespace varn::history_images::heic_encoder
