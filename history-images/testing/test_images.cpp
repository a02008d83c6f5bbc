/*
 * Renders test pictures with libvips and reads encoded ones back, and separately fills a SQLite
 * file with turns. The three encoders share compose, which draws the pixels a TestImage describes;
 * results that come with a status pass through check, so a failed step throws with the libvips
 * message instead of handing on a null image. The JPEG and PNG buffers are copied and freed by
 * take, while HEIC goes through the library's own encoder. TurnArchiveWriter keeps one connection
 * for all its methods, so rows added between lock and unlock belong to the transaction that unlock
 * rolls back.
 */
#include "history-images/testing/test_images.h"

#include <sys/stat.h>
#include <vips/vips.h>

#include <stdexcept>

#include "history-images/heic_encoder.h"
#include "history-images/image_codec.h"
#include "sqlite/database.h"

namespace varn::history_images::testing {

namespace {

// Drops one reference rather than destroying the image: a libvips operation holds its own
// reference to its input, so compose can replace an image while the next one still reads from it.
struct Unref {
  void operator()(VipsImage* image) const {
    if (image != nullptr) g_object_unref(image);
  }
};
using ImagePtr = std::unique_ptr<VipsImage, Unref>;

// The libvips error buffer is shared and grows with each error, so it is copied first and then
// cleared; otherwise the next failure would repeat this one's text.
[[noreturn]] void failed(const char* what) {
  std::string message = std::string(what) + ": " + vips_error_buffer();
  vips_error_clear();
  throw std::runtime_error(message);
}

// Takes the image by reference: the call that fills it is the next argument,
// and arguments are evaluated in no set order.
ImagePtr check(VipsImage*& image, int status, const char* what) {
  if (status != 0) failed(what);
  return ImagePtr(image);
}

ImagePtr compose(const TestImage& description) {
  image_codec::setUp();
  const int w = static_cast<int>(description.width);
  const int h = static_cast<int>(description.height);
  VipsImage* out = nullptr;
  ImagePtr base;
  switch (description.fill) {
    case Fill::flat:
      base = check(out, vips_black(&out, w, h, "bands", 3, nullptr), "black");
      {
        VipsImage* lifted = nullptr;
        // Black is 0, so each of the three bands becomes 0 * 1.0 + 140 = 140. "uchar" keeps 8-bit
        // pixels where linear would otherwise give floats.
        base = check(lifted, vips_linear1(base.get(), &lifted, 1.0, 140.0, "uchar", TRUE, nullptr), "linear");
      }
      break;
    case Fill::gradient: {
      // Bright on the left, dark on the right: turning the image moves the
      // bright corner.
      VipsImage* ramp = nullptr;
      ImagePtr x = check(ramp, vips_xyz(&ramp, w, h, nullptr), "xyz");
      VipsImage* band = nullptr;
      // xyz gives the x coordinate in band 0 and y in band 1; the ramp needs x alone.
      ImagePtr xb = check(band, vips_extract_band(x.get(), &band, 0, nullptr), "band");
      VipsImage* scaled = nullptr;
      // For a width of 64 the factor is -255 / 63, so column 0 gives 255 and column 63 gives 0.
      // The max avoids a division by zero when the width is 1.
      ImagePtr grey = check(scaled, vips_linear1(xb.get(), &scaled, -255.0 / std::max(1, w - 1), 255.0, "uchar", TRUE, nullptr),
                            "linear");
      VipsImage* joined = nullptr;
      VipsImage* bands[3] = {grey.get(), grey.get(), grey.get()};
      base = check(joined, vips_bandjoin(bands, &joined, 3, nullptr), "bandjoin");
      break;
    }
    case Fill::noise: {
      VipsImage* noise = nullptr;
      ImagePtr n = check(noise, vips_gaussnoise(&noise, w, h, "sigma", 80.0, "mean", 128.0, nullptr), "noise");
      VipsImage* joined = nullptr;
      VipsImage* bands[3] = {n.get(), n.get(), n.get()};
      ImagePtr three = check(joined, vips_bandjoin(bands, &joined, 3, nullptr), "bandjoin");
      VipsImage* cast = nullptr;
      // The noise is floating point and, with sigma 80 around 128, often leaves 0 to 255; the cast
      // clips it to the range of a byte.
      base = check(cast, vips_cast_uchar(three.get(), &cast, nullptr), "cast");
      break;
    }
  }
  VipsImage* srgb = nullptr;
  base = check(srgb, vips_copy(base.get(), &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), "copy");
  if (description.alpha || description.transparentPixel) {
    VipsImage* alpha = nullptr;
    base = check(alpha, vips_bandjoin_const1(base.get(), &alpha, 255.0, nullptr), "alpha");
    // The dot is black in all four bands, alpha included, so inserting it at 0, 0 makes just the
    // top left pixel fully transparent; the others keep alpha 255.
    if (description.transparentPixel) {
      VipsImage* dot = nullptr;
      ImagePtr pixel = check(dot, vips_black(&dot, 1, 1, "bands", 4, nullptr), "dot");
      VipsImage* dotCast = nullptr;
      pixel = check(dotCast, vips_cast_uchar(pixel.get(), &dotCast, nullptr), "cast");
      VipsImage* inserted = nullptr;
      base = check(inserted, vips_insert(base.get(), pixel.get(), &inserted, 0, 0, nullptr), "insert");
    }
  }
  // The tag is set on a copy because libvips images may be shared and their metadata should not
  // change under another user. The pixels are not turned, so a reader has to apply the tag to see
  // the picture upright.
  if (description.orientation != 1) {
    VipsImage* copy = nullptr;
    base = check(copy, vips_copy(base.get(), &copy, nullptr), "copy");
    vips_image_set_int(base.get(), "orientation", description.orientation);
  }
  return base;
}

// Takes over the buffer libvips allocated, which must be released with g_free. A failed status
// throws before the pointer is read.
support::Bytes take(int status, void* data, std::size_t length, const char* what) {
  if (status != 0) failed(what);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  support::Bytes out(bytes, bytes + length);
  g_free(data);
  return out;
}

}  // namespace

support::Bytes makeJpeg(const TestImage& description) {
  ImagePtr image = compose(description);
  void* data = nullptr;
  std::size_t length = 0;
  const int status = vips_jpegsave_buffer(image.get(), &data, &length, "Q", description.quality, nullptr);
  return take(status, data, length, "jpegsave");
}

support::Bytes makePng(const TestImage& description) {
  ImagePtr image = compose(description);
  void* data = nullptr;
  std::size_t length = 0;
  // PNG is lossless, so the quality of the description plays no part here.
  const int status = vips_pngsave_buffer(image.get(), &data, &length, "compression", 9, nullptr);
  return take(status, data, length, "pngsave");
}

// Through the library's own encoder, whose threads keep to the cores the
// test may run on.
support::Bytes makeHeic(const TestImage& description) {
  if (description.alpha || description.transparentPixel) throw std::invalid_argument("a test HEIC has no alpha");
  ImagePtr image = compose(description);
  VipsImage* out = nullptr;
  const ImagePtr bytes = check(out, vips_cast_uchar(image.get(), &out, nullptr), "cast");
  // libvips computes pixels on demand; this renders them into memory so that the encoder can be
  // given a plain pointer. It reports failure by a null result, not a status, hence the separate
  // test. The image must live until encode returns.
  const ImagePtr memory(vips_image_copy_memory(bytes.get()));
  if (!memory) failed("copy");
  const std::optional<support::Bytes> encoded =
      heic_encoder::encode({static_cast<const std::uint8_t*>(vips_image_get_data(memory.get())),
                            vips_image_get_width(memory.get()), vips_image_get_height(memory.get()),
                            static_cast<std::size_t>(VIPS_IMAGE_SIZEOF_LINE(memory.get())),
                            vips_image_get_bands(memory.get())},
                           description.quality);
  if (!encoded) throw std::runtime_error("heic: the HEVC encoder failed");
  return *encoded;
}

PixelSize pixelSize(support::ByteView encoded) {
  image_codec::setUp();
  // The image reads from the caller's bytes without copying them, so they must stay in place until
  // the owner lets go.
  VipsImage* image = vips_image_new_from_buffer(encoded.data(), encoded.size(), "", nullptr);
  if (image == nullptr) failed("load");
  ImagePtr owner(image);
  PixelSize size{vips_image_get_width(image), vips_image_get_height(image), 1};
  int orientation = 1;
  // Looking for the field first keeps a picture without the tag from leaving an error in the
  // libvips buffer; its orientation stays 1.
  if (vips_image_get_typeof(image, "orientation") != 0 && vips_image_get_int(image, "orientation", &orientation) == 0) {
    size.orientation = orientation;
  }
  return size;
}

// Applies the orientation tag, then averages all bands over an eighth of each side. An untagged 64
// by 48 gradient gives an 8 by 6 corner of about 240; turned by 180 degrees it would be near 14.
double topLeftBrightness(support::ByteView encoded) {
  image_codec::setUp();
  VipsImage* image = vips_image_new_from_buffer(encoded.data(), encoded.size(), "", nullptr);
  if (image == nullptr) failed("load");
  ImagePtr owner(image);
  VipsImage* upright = nullptr;
  ImagePtr turned = check(upright, vips_autorot(image, &upright, nullptr), "autorot");
  // A side under 8 pixels would divide to 0, and an empty area cannot be extracted.
  const int w = std::max(1, vips_image_get_width(upright) / 8);
  const int h = std::max(1, vips_image_get_height(upright) / 8);
  VipsImage* corner = nullptr;
  ImagePtr area = check(corner, vips_extract_area(upright, &corner, 0, 0, w, h, nullptr), "area");
  double average = 0;
  if (vips_avg(corner, &average, nullptr) != 0) failed("avg");
  return average;
}

struct TurnArchiveWriter::Connection {
  sqlite::Database database;
  bool locked = false;
};

TurnArchiveWriter::TurnArchiveWriter(const std::filesystem::path& instanceDirectory) {
  const auto directory = instanceDirectory / "TurnArchive";
  std::filesystem::create_directories(directory);
  ::chmod(directory.c_str(), 0700);
  file_ = directory / "turns.sqlite3";
  connection_ = std::make_unique<Connection>(Connection{sqlite::Database::open(file_)});
  ::chmod(file_.c_str(), 0600);
  connection_->database.execute(
      "CREATE TABLE IF NOT EXISTS turns (thread_id TEXT, turn_id TEXT, payload TEXT, written INTEGER);"
      "CREATE TABLE IF NOT EXISTS history_replacement_receipts (source_thread_id TEXT, result_thread_id TEXT);");
}

TurnArchiveWriter::~TurnArchiveWriter() {
  if (connection_ && connection_->locked) connection_->database.execute("ROLLBACK");
}

void TurnArchiveWriter::addTurn(const std::string& threadID, const std::string& turnID, const std::string& payload) {
  addTurnRaw(threadID, turnID, payload);
}

// The table has no key and no NOT NULL, so the same turn added twice makes two rows, and missing
// values are not refused by the schema.
void TurnArchiveWriter::addTurnRaw(const std::string& threadID, std::optional<std::string> turnID,
                                   std::optional<std::string> payload) {
  connection_->database.run("INSERT INTO turns (thread_id, turn_id, payload, written) VALUES (?, ?, ?, 0)", threadID,
                            turnID, payload);
}

void TurnArchiveWriter::addReplacement(const std::string& sourceThreadID, const std::string& resultThreadID) {
  connection_->database.run("INSERT INTO history_replacement_receipts VALUES (?, ?)", sourceThreadID, resultThreadID);
}

// The update touches the rows without committing them, as a writer halfway through would. SQLite
// allows no nested BEGIN, so unlock must come before another lock.
void TurnArchiveWriter::lock() {
  connection_->database.execute("BEGIN EXCLUSIVE");
  connection_->database.execute("UPDATE turns SET written = written + 1");
  connection_->locked = true;
}

void TurnArchiveWriter::unlock() {
  connection_->database.execute("ROLLBACK");
  connection_->locked = false;
}

}  // namespace varn::history_images::testing
