/*
 * Turns a list of templates fixed at construction into plain maps for the view, and a tapped
 * chip's index back into its template. Both use the list's own order, so the index of a chip is
 * the index of its template.
 */
#include "ui/conversation/composer/suggestion_chips_model.h"

#include <QVariantMap>

#include "ui/conversation/localized_text.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

SuggestionChipsModel::SuggestionChipsModel(std::vector<domain::PromptTemplate> suggestions, bool scrollsHorizontally,
                                           std::function<void(const domain::PromptTemplate&)> onPick, QObject* parent)
    : QObject(parent),
      suggestions_(std::move(suggestions)),
      scrollsHorizontally_(scrollsHorizontally),
      onPick_(std::move(onPick)) {}

QVariantList SuggestionChipsModel::chips() const {
  QVariantList chips;
  for (const auto& suggestion : suggestions_) {
    // The title is the template's own text, never a key.
    const LocalizedText label{"notif.quick_prompt", {suggestion.title}};
    chips.push_back(QVariantMap{
        {"id", qs(suggestion.id)}, {"title", qs(suggestion.title)}, {"accessibilityLabel", qs(label.resolved())}});
  }
  return chips;
}

void SuggestionChipsModel::pick(int index) {
  // With three suggestions only 0 to 2 are accepted; other indexes, or a missing handler, make the
  // tap do nothing.
  if (index < 0 || static_cast<std::size_t>(index) >= suggestions_.size() || !onPick_) return;
  onPick_(suggestions_[static_cast<std::size_t>(index)]);
}

}  // namespace varn::ui::conversation
