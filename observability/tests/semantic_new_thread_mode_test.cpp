/*
 * Pins the raw values of the thread modes and their order, so renaming or reordering them fails
 * here.
 */
#include <gtest/gtest.h>

#include "observability/semantic_new_thread_mode.h"

namespace varn::observability {
namespace semantic_new_thread_mode_test {

TEST(SemanticNewThreadMode, RawValuesInDeclarationOrder) {
  const auto all = support::allCases<SemanticNewThreadMode>();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(support::rawValue(all[0]), "local");
  EXPECT_EQ(support::rawValue(all[1]), "worktree");
  // Lookup is case-sensitive.
  EXPECT_EQ(support::enumFromRaw<SemanticNewThreadMode>("Local"), std::nullopt);
}

}  // namespace semantic_new_thread_mode_test
}  // namespace varn::observability
