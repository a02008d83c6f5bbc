// HEIC encoding: colour and grey pixels come out as pictures of their size,
// pixels of no such form as none, and the encoder's threads keep to the cores
// its caller may run on.

#include "history-images/heic_encoder.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "history-images/image_codec.h"

namespace varn::history_images {
namespace heic_encoder_test {

namespace fs = std::filesystem;

// Pixels of a gradient with some noise, `bands` to a pixel.
std::vector<std::uint8_t> gradient(int width, int height, int bands) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * bands);
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    noise = noise * 1103515245u + 12345u;
    pixels[i] = static_cast<std::uint8_t>((i / bands % width) * 255 / width + (noise >> 28));
  }
  return pixels;
}

TEST(HeicEncoder, ColourAndGreyPixelsBecomePicturesAndPixelsOfNoSuchFormNone) {
  const std::vector<std::uint8_t> colour = gradient(96, 64, 3);
  const std::optional<support::Bytes> encoded = heic_encoder::encode({colour.data(), 96, 64, 96 * 3, 3}, 80);
  if (!encoded) GTEST_SKIP() << "no HEVC encoder on this system";
  const std::vector<std::uint8_t> grey = gradient(40, 30, 1);
  for (const auto& [picture, width, height] :
       {std::tuple{*encoded, 96, 64}, std::tuple{heic_encoder::encode({grey.data(), 40, 30, 40, 1}, 95).value(), 40, 30}}) {
    const auto info = image_codec::probe(picture);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind, image_codec::ImageKind::heic);
    EXPECT_EQ(info->width, width);
    EXPECT_EQ(info->height, height);
  }
  for (const heic_encoder::Pixels& wrong : {heic_encoder::Pixels{colour.data(), 96, 64, 96 * 3, 2},
                                            heic_encoder::Pixels{colour.data(), 96, 64, 95 * 3, 3},
                                            heic_encoder::Pixels{colour.data(), 0, 64, 96 * 3, 3},
                                            heic_encoder::Pixels{nullptr, 96, 64, 96 * 3, 3}}) {
    EXPECT_FALSE(heic_encoder::encode(wrong, 80));
  }
  EXPECT_FALSE(heic_encoder::encode({colour.data(), 96, 64, 96 * 3, 3}, 0));
  EXPECT_FALSE(heic_encoder::encode({colour.data(), 96, 64, 96 * 3, 3}, 101));
}

// The cores each thread of this process may run on, as the kernel lists them.
std::map<std::string, std::string> threadCores() {
  std::map<std::string, std::string> cores;
  std::error_code ignored;  // a thread that ends meanwhile is no longer listed
  for (const auto& entry : fs::directory_iterator("/proc/self/task", ignored)) {
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("Cpus_allowed_list:")) cores[entry.path().filename()] = line.substr(line.find_first_not_of(" \t", 18));
    }
  }
  return cores;
}

// This thread on one core of those it may use, and back at the end.
class OnOneCore {
 public:
  OnOneCore() {
    CPU_ZERO(&before_);
    EXPECT_EQ(sched_getaffinity(0, sizeof before_, &before_), 0);
    while (core_ < CPU_SETSIZE && !CPU_ISSET(core_, &before_)) ++core_;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core_, &one);
    EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  }
  ~OnOneCore() { sched_setaffinity(0, sizeof before_, &before_); }
  OnOneCore(const OnOneCore&) = delete;
  OnOneCore& operator=(const OnOneCore&) = delete;
  std::string core() const { return std::to_string(core_); }

 private:
  cpu_set_t before_;
  int core_ = 0;
};

TEST(HeicEncoder, TheEncodersThreadsKeepToTheCoresItsCallerMayUse) {
  if (sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "one core: no fewer to keep to";
  const OnOneCore pinned;
  EXPECT_TRUE(heic_encoder::affinityNarrowed());
  const std::vector<std::uint8_t> pixels = gradient(1024, 768, 3);
  const std::map<std::string, std::string> before = threadCores();
  // Every thread that comes while the encoder runs is looked at, with the
  // cores it may run on, until the picture is made.
  std::atomic<bool> done = false;
  std::set<std::string> elsewhere;
  std::thread watcher([&] {
    while (!done) {
      for (const auto& [thread, cores] : threadCores()) {
        if (!before.contains(thread) && cores != pinned.core()) elsewhere.insert(thread + " on " + cores);
      }
      std::this_thread::yield();
    }
  });
  const std::optional<support::Bytes> encoded = heic_encoder::encode({pixels.data(), 1024, 768, 1024 * 3, 3}, 85);
  done = true;
  watcher.join();
  if (!encoded) GTEST_SKIP() << "no HEVC encoder on this system";
  EXPECT_TRUE(elsewhere.empty()) << "threads beyond core " << pinned.core() << ": " << *elsewhere.begin();
}

}  // namespace heic_encoder_test
}  // namespace varn::history_images
