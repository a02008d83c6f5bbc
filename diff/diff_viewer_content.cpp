#include "diff/diff_viewer_content.h"

#include <algorithm>

#include "support/text.h"
#include "support/visit.h"

namespace varn::diff {

namespace {

bool sameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!support::canonicalEquals(a[i], b[i])) return false;
  }
  return true;
}

}  // namespace

bool operator==(const DiffViewerSheet::FileContent& a, const DiffViewerSheet::FileContent& b) {
  using C = DiffViewerSheet::FileContent;
  if (a.value.index() != b.value.index()) return false;
  return std::visit(support::Overloaded{
                        [&](const C::Loaded& loaded) {
                          return support::canonicalEquals(loaded.text, std::get<C::Loaded>(b.value).text);
                        },
                        [&](const C::RecordedEdits& edits) {
                          return sameTexts(edits.patches, std::get<C::RecordedEdits>(b.value).patches);
                        },
                        [](const C::Loading&) { return true; },
                        [](const C::Truncated&) { return true; },
                        [](const C::Unavailable&) { return true; },
                        [](const C::Unsupported&) { return true; },
                    },
                    a.value);
}

std::vector<std::string> DiffViewerSheet::FileContent::patchTexts() const {
  return std::visit(support::Overloaded{
                        [](const Loaded& loaded) { return std::vector<std::string>{loaded.text}; },
                        [](const RecordedEdits& edits) { return edits.patches; },
                        [](const Loading&) { return std::vector<std::string>{}; },
                        [](const Truncated&) { return std::vector<std::string>{}; },
                        [](const Unavailable&) { return std::vector<std::string>{}; },
                        [](const Unsupported&) { return std::vector<std::string>{}; },
                    },
                    value);
}

std::vector<std::string> DiffViewerSheet::FileContent::takePatchTexts() {
  if (auto* loaded = std::get_if<Loaded>(&value)) return {std::move(loaded->text)};
  if (auto* edits = std::get_if<RecordedEdits>(&value)) return std::move(edits->patches);
  return {};
}

bool DiffViewerSheet::isTooLarge(const std::vector<std::string>& patchTexts) {
  std::size_t bytes = 0;
  std::size_t lines = 0;
  for (const std::string& text : patchTexts) {
    bytes += text.size();
    if (bytes > maxPatchBytes) return true;
    // A last line without a line feed counts too.
    lines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) +
             (!text.empty() && text.back() != '\n' ? 1 : 0);
    if (lines > maxPatchLines) return true;
  }
  return false;
}

}  // namespace varn::diff
