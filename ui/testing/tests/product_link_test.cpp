// The product never links the views' test host nor their test support:
// varn-kiv's symbols name the UI wing, and none of them those namespaces.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace product_link_test {

// Whether the file holds `needle`, read in pieces that overlap by its length
// (the program is large; libc's search is quick on it).
bool holds(const char* path, std::string_view needle) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::vector<char> buffer(std::size_t{1} << 24);
  std::size_t kept = 0;
  while (in) {
    in.read(buffer.data() + kept, static_cast<std::streamsize>(buffer.size() - kept));
    const std::size_t length = kept + static_cast<std::size_t>(in.gcount());
    if (memmem(buffer.data(), length, needle.data(), needle.size())) return true;
    kept = std::min(needle.size() - 1, length);
    std::memmove(buffer.data(), buffer.data() + length - kept, kept);
  }
  return false;
}

TEST(ProductLink, VarnKivDoesNotLinkTheViewsHost) {
  // The mangled prefixes of varn::ui::, of varn::ui::testing:: and of the
  // views' test support, varn::ui::conversation::testing::.
  ASSERT_TRUE(holds(VARN_KIV_PROGRAM, "N4varn2ui")) << "no symbols of the UI wing: the check would prove nothing";
  EXPECT_FALSE(holds(VARN_KIV_PROGRAM, "N4varn2ui7testing"));
  EXPECT_FALSE(holds(VARN_KIV_PROGRAM, "N4varn2ui12conversation7testing"));
}

}  // namespace product_link_test
