/*
 * Checks that a plan is exported byte for byte under a fixed file name, and that an empty body or
 * a true second argument yields no export.
 */
#include <gtest/gtest.h>

#include "surfaces/plan_markdown_export.h"

namespace plan_markdown_export_test {

using varn::surfaces::PlanMarkdownExport;

TEST(PlanMarkdownExport, ExportsTheBodyBytesUnderItsFileName) {
  const auto plan = PlanMarkdownExport::make("# Plan", false);
  ASSERT_TRUE(plan);
  EXPECT_EQ(PlanMarkdownExport::kFilename, "Varn Tolm Plan.md");
  EXPECT_EQ(plan->data(), varn::support::toBytes("# Plan"));
  EXPECT_EQ(PlanMarkdownExport::make("Schritt \xC3\xBC", false)->data(), varn::support::toBytes("Schritt \xC3\xBC"));
  // Blank text still counts as content; just the empty string is refused.
  EXPECT_TRUE(PlanMarkdownExport::make(" \n", false));
  EXPECT_FALSE(PlanMarkdownExport::make("", false));
  EXPECT_FALSE(PlanMarkdownExport::make("# Plan", true));
}

}  // namespace plan_markdown_export_test
