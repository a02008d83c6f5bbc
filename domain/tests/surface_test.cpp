/*
 * Fixes the raw names, order and capability bits of the surface kinds, then checks equality and
 * hashing of payloads and descriptors. Both tests build on one sample descriptor, of which each
 * call returns a fresh, equal copy.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "domain/host_descriptor.h"
#include "domain/surface.h"

namespace varn::domain {
namespace surface_test {

using surface_payload::ArtifactFile;
using surface_payload::Service;
using surface_payload::WebPage;

// The kind says web page while the payload is a file. The mismatch is deliberate: one test checks
// that it is kept.
SurfaceDescriptor descriptor() {
  return SurfaceDescriptor{"s1",          "h1", "a1", SurfaceKind::webPage, "Build log",
                           ArtifactFile{"log.txt", "text/plain", 12, "ref-1"}, support::Date{100}, std::nullopt};
}

TEST(Surface, Kinds) {
  EXPECT_EQ(support::enumFromRaw<SurfaceKind>("servicePreview"), SurfaceKind::servicePreview);
  EXPECT_EQ(support::enumFromRaw<SurfaceKind>("webpage"), std::nullopt);
  EXPECT_EQ(support::enumFromRaw<SurfaceKind>(""), std::nullopt);
  const auto all = support::allCases<SurfaceKind>();
  EXPECT_EQ(std::vector<SurfaceKind>(all.begin(), all.end()),
            (std::vector<SurfaceKind>{SurfaceKind::artifact, SurfaceKind::servicePreview, SurfaceKind::webPage}));
  // The three capabilities are neighbouring single bits, 1 << 7 to 1 << 9, so they can be combined
  // without overlap.
  EXPECT_EQ(HostCapabilities::surfaceArtifacts.rawValue, 128u);
  EXPECT_EQ(HostCapabilities::servicePreviews.rawValue, 256u);
  EXPECT_EQ(HostCapabilities::webPages.rawValue, 512u);
}

TEST(Surface, EqualityAndHashing) {
  // An absent size and a size of 0 are different payloads.
  EXPECT_FALSE((SurfacePayload{ArtifactFile{"f", std::nullopt, std::nullopt, "r"}}) ==
               (SurfacePayload{ArtifactFile{"f", std::nullopt, 0, "r"}}));
  // Both payloads hold "h", so the difference in type must count too.
  EXPECT_FALSE((SurfacePayload{Service{"h", 80, std::nullopt}}) == (SurfacePayload{WebPage{"h"}}));
  // A web-page kind with a file payload is kept as it is.
  const SurfaceDescriptor mixed = descriptor();
  EXPECT_EQ(mixed.kind, SurfaceKind::webPage);
  EXPECT_TRUE(std::holds_alternative<ArtifactFile>(mixed.payload));

  SurfaceDescriptor active = descriptor();
  active.lastActiveAt = support::Date{200};
  EXPECT_FALSE(active == descriptor());
  EXPECT_EQ(descriptor(), descriptor());
  // The two equal descriptors collapse into one element only if their hashes agree as well; the
  // one with another lastActiveAt stays separate, which makes two.
  std::unordered_set<SurfaceDescriptor> set{descriptor(), descriptor(), active};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(std::hash<SurfacePayload>{}(descriptor().payload), std::hash<SurfacePayload>{}(descriptor().payload));
}

}  // namespace surface_test
}  // namespace varn::domain
