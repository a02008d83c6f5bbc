#pragma once
// An agent's plan offered to share and export controls as one Markdown file,
// "Varn Tolm Plan.md", whose bytes are the plan's text as UTF-8, unchanged.

#include <optional>
#include <string>
#include <string_view>

#include "support/bytes.h"

namespace varn::surfaces {

class PlanMarkdownExport {
 public:
  static constexpr std::string_view kFilename = "Varn Tolm Plan.md";
  static constexpr std::string_view kContentType = "text/markdown";

  // None when the body is missing or empty (white space is not empty).
  static std::optional<PlanMarkdownExport> make(std::string body, bool missingBody);

  const std::string& body() const { return body_; }
  // The file's bytes: the body's UTF-8, no byte order mark, nothing added.
  support::Bytes data() const { return support::toBytes(body_); }

 private:
  explicit PlanMarkdownExport(std::string body) : body_(std::move(body)) {}
  std::string body_;
};

}  // namespace varn::surfaces
