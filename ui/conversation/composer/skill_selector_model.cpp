/*
 * Keeps the given skills, the ones the query leaves, and the rows drawn from those. New entries
 * and a new query both lead to refilter(), which rebuilds the filtered list and the rows together,
 * in the same order. A row number from the view is therefore an index into the filtered list, and
 * choose() relies on that to find the skill. Choosing by name ends in choose() as well, so both
 * ways run the same actions.
 */
#include "ui/conversation/composer/skill_selector_model.h"

#include <QVariantMap>

#include <algorithm>

#include "ui/conversation/composer/composer_rules.h"
#include "ui/conversation/shown_marks.h"
#include "ui/conversation/shown_text_rules.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

// An absent `pick` is replaced here, which is why choose() calls pick_ without a check, while
// copy_, insert_ and close_ are tested before use. The initial query is only stored: there are no
// entries yet, and the first setEntries() applies it.
SkillSelectorModel::SkillSelectorModel(Pick pick, Copy copy, Insert insert, std::function<void()> close,
                                       QString initialQuery, QObject* parent)
    : QObject(parent),
      pick_(pick ? std::move(pick) : Pick(&ComposerSkills::defaultInjection)),
      copy_(std::move(copy)),
      insert_(std::move(insert)),
      close_(std::move(close)),
      query_(std::move(initialQuery)) {}

void SkillSelectorModel::setEntries(std::vector<domain::HostSkillEntry> entries) {
  if (entries == entries_) return;
  entries_ = std::move(entries);
  refilter();
}

// The title is the platform's literal navigation title, not a key of the
// views' own tables.
QString SkillSelectorModel::title() const { return QStringLiteral("Skill"); }

void SkillSelectorModel::setQuery(const QString& query) {
  if (query == query_) return;
  query_ = query;
  refilter();
}

QString SkillSelectorModel::emptyText() const { return keyText("skill_selector.empty"); }
QString SkillSelectorModel::searchPlaceholder() const { return keyText("common.search"); }
QString SkillSelectorModel::hint() const {
  return keyText(insert_ ? "skill_selector.hint_insert" : "skill_selector.hint");
}

void SkillSelectorModel::refilter() {
  filtered_ = ComposerSkills::selectorFiltered(entries_, us(query_));
  QVariantList rows;
  for (const auto& entry : filtered_) {
    QVariantMap row;
    const bool ready = ComposerSkills::selectorReady(entry);
    // The plain name and path stay beside the drawn forms, since the drawn text may differ from
    // the real one.
    row["name"] = qs(entry.name);
    row["path"] = qs(entry.path);
    // As drawn: a skill's name and path with their invisible characters and
    // look-alike letters as marks, so no skill reads as another.
    const ShownText name = ShownTextRules::shownName(entry.name);
    const ShownText path = ShownTextRules::shownName(entry.path);
    row["shownName"] = qs(name.text);
    row["nameMarks"] = QVariant::fromValue(shownMarks(name));
    row["shownPath"] = qs(path.text);
    row["pathMarks"] = QVariant::fromValue(shownMarks(path));
    row["ready"] = ready;
    row["unavailableText"] = ready ? QString() : keyText("composer.skill.unavailable");
    row["accessibilityID"] = QStringLiteral("fixture.skill.entry.") + qs(entry.name);
    rows.push_back(row);
  }
  const bool rowsMoved = rows != rows_;
  // The rows are in place before either signal, so a handler that reads them gets the new list.
  // changed() goes out even when the rows are equal, because the query or the entries did move;
  // rowsChanged() is held back so that a view need not rebuild the same list.
  rows_ = std::move(rows);
  Q_EMIT changed();
  if (rowsMoved) Q_EMIT rowsChanged();
}

void SkillSelectorModel::choose(int row) {
  // The view may send a row from a list that has since shrunk, so the place is checked against the
  // current one.
  if (row < 0 || static_cast<std::size_t>(row) >= filtered_.size()) return;
  // A copy: the actions may hand the selector new entries.
  const domain::HostSkillEntry entry = filtered_[static_cast<std::size_t>(row)];
  if (!ComposerSkills::selectorReady(entry)) return;
  if (insert_) {
    insert_(entry);
  } else {
    const std::string text = pick_(entry);
    if (copy_) copy_(text);
  }
  if (close_) close_();
}

// Readiness is part of the search, so a row of that name that is not ready is passed over for a
// later ready one. The iterator becomes an index before choose() runs, as the actions may replace
// the list it points into.
bool SkillSelectorModel::chooseNamed(const std::string& name) {
  const auto found = std::find_if(filtered_.begin(), filtered_.end(), [&](const domain::HostSkillEntry& entry) {
    return entry.name == name && ComposerSkills::selectorReady(entry);
  });
  if (found == filtered_.end()) return false;
  choose(static_cast<int>(found - filtered_.begin()));
  return true;
}

}  // namespace varn::ui::conversation
