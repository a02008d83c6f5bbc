#pragma once
// Real image files for tests, written by libvips: JPEG, PNG and HEIC of a
// given size, with an orientation tag, with transparent pixels, or full of
// noise (which compresses badly, for previews that must shrink).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/bytes.h"

namespace varn::history_images::testing {

enum class Fill { flat, gradient, noise };

struct TestImage {
  std::int64_t width = 64;
  std::int64_t height = 48;
  Fill fill = Fill::gradient;
  bool alpha = false;              // an alpha channel
  bool transparentPixel = false;   // one pixel of alpha 0 (implies alpha)
  int orientation = 1;             // EXIF orientation of a JPEG
  int quality = 90;                // JPEG and HEIC quality
};

support::Bytes makeJpeg(const TestImage& image);
support::Bytes makePng(const TestImage& image);
support::Bytes makeHeic(const TestImage& image);

// The pixel size of an encoded image as it is stored (no orientation applied).
struct PixelSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
  int orientation = 1;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};
PixelSize pixelSize(support::ByteView encoded);

// The average of the pixels of one corner (top left) of an upright rendering,
// 0 to 255 per channel; tells an upright image from a turned one.
double topLeftBrightness(support::ByteView encoded);

// A turn archive written as the outside program writes it, for tests.
class TurnArchiveWriter {
 public:
  // Creates `directory`/TurnArchive/turns.sqlite3 (directory 0700, file 0600).
  explicit TurnArchiveWriter(const std::filesystem::path& instanceDirectory);
  ~TurnArchiveWriter();
  TurnArchiveWriter(const TurnArchiveWriter&) = delete;
  TurnArchiveWriter& operator=(const TurnArchiveWriter&) = delete;

  const std::filesystem::path& file() const { return file_; }
  void addTurn(const std::string& threadID, const std::string& turnID, const std::string& payload);
  void addTurnRaw(const std::string& threadID, std::optional<std::string> turnID, std::optional<std::string> payload);
  void addReplacement(const std::string& sourceThreadID, const std::string& resultThreadID);
  // Holds a write lock until `unlock` (a writer in the middle of a transaction).
  void lock();
  void unlock();

 private:
  std::filesystem::path file_;
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace varn::history_images::testing
