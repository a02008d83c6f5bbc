#include "ui/conversation/prose/markdown_text_source.h"

#include <utility>

namespace varn::ui {

MarkdownTextSource::MarkdownTextSource(support::SharedText text, QObject* parent)
    : QObject(parent), text_(std::move(text)) {}

void MarkdownTextSource::setText(support::SharedText text) {
  if (text == text_) return;
  text_ = std::move(text);
  Q_EMIT textChanged();
}

}  // namespace varn::ui
