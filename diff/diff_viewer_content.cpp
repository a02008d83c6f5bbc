#include "diff/diff_viewer_content.h"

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

}  // namespace varn::diff
