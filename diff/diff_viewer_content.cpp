/*
 * Compares the contents a diff viewer can receive and measures whether a card's patches are too
 * large to show. Equality goes by variant alternative first and then by text under
 * `canonicalEquals`, not by the identity of the shared patch list. Recorded edits hold their
 * patches through a shared pointer to a constant vector, so copying a content does not copy its
 * patch texts.
 */
#include "diff/diff_viewer_content.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "support/text.h"
#include "support/visit.h"

namespace varn::diff {

namespace {

bool sameTexts(const std::shared_ptr<const std::vector<std::string>>& a,
               const std::shared_ptr<const std::vector<std::string>>& b) {
  // Null stands for an empty list, so a null pointer equals a pointer to an empty vector.
  static const std::vector<std::string> none;
  const std::vector<std::string>& x = a ? *a : none;
  const std::vector<std::string>& y = b ? *b : none;
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!support::canonicalEquals(x[i], y[i])) return false;
  }
  return true;
}

}  // namespace

bool operator==(const DiffViewerSheet::FileContent& a, const DiffViewerSheet::FileContent& b) {
  using C = DiffViewerSheet::FileContent;
  // Must come first: equal indices guarantee that the `std::get` calls below find the same
  // alternative and do not throw.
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

DiffViewerSheet::FileContent::RecordedEdits DiffViewerSheet::FileContent::RecordedEdits::of(
    std::vector<std::string> patches) {
  return RecordedEdits{std::make_shared<const std::vector<std::string>>(std::move(patches))};
}

// Totals run across all the patches, so 10,000,000 and 7,000,000 bytes together are too large
// though each alone would fit. Reaching a bound exactly is allowed. Bytes are tested before lines,
// so a text that breaks the byte bound is not scanned.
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
