/*
 * Keeps a shared text that signals its replacement, and estimates prose height without any layout.
 */
#include "ui/conversation/prose/markdown_text_source.h"

#include <utility>

#include "ui/conversation/row_estimates.h"
#include "ui/theme/theme_families.h"

namespace varn::ui {

MarkdownTextSource::MarkdownTextSource(support::SharedText text, QObject* parent)
    : QObject(parent), text_(std::move(text)) {}

void MarkdownTextSource::setText(support::SharedText text) {
  if (text == text_) return;
  text_ = std::move(text);
  // Emitted after the store, because the view model's handler reads text() at once.
  Q_EMIT textChanged();
}

double estimatedProseHeight(std::string_view text, double width) {
  // Looked up on the first call only; later calls reuse the reference.
  static const FontAdvances& body = advancesOf(themeFont(typography::body, 1));
  return estimatedTextHeight(text, body, width);
}

}  // namespace varn::ui
