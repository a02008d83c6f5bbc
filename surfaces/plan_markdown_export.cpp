/*
 * Makes the export in one place, as the constructor is private: a body flagged missing is refused
 * even when it holds text.
 */
#include "surfaces/plan_markdown_export.h"

namespace varn::surfaces {

std::optional<PlanMarkdownExport> PlanMarkdownExport::make(std::string body, bool missingBody) {
  if (missingBody || body.empty()) return std::nullopt;
  return PlanMarkdownExport(std::move(body));
}

}  // namespace varn::surfaces
