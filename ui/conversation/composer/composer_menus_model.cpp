/*
 * Turns the composer controller's state into rows and strings the card can draw, and sends the
 * card's taps and key picks back to the controller. The scalar getters read the controller when
 * called, while the three row lists and the keys of the offered suggestions are snapshots.
 * `follow` refreshes the snapshots and notes which lists moved, and `tell` then emits the signals,
 * so `follow` has to run first. The arrow-key highlight is an index into the offered keys, and the
 * same index marks the highlighted row when the slash and skill rows are built.
 */
#include "ui/conversation/composer/composer_menus_model.h"

#include <QPointer>
#include <QVariantMap>

#include <algorithm>
#include <utility>

#include "support/enum_names.h"
#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_keys.h"
#include "ui/conversation/composer/skill_catalog_status.h"
#include "ui/conversation/shown_marks.h"
#include "ui/conversation/shown_text_rules.h"
#include "ui/theme/qt_text.h"

namespace varn::ui::conversation {

namespace {

// These names reach the card in each row's map and come back through choosePlusRow, which compares
// them with this function's result, so two rows must not share a name.
const char* rowName(ComposerPlusMenu::Row row) {
  switch (row) {
    case ComposerPlusMenu::Row::photos: return "photos";
    case ComposerPlusMenu::Row::file: return "file";
    case ComposerPlusMenu::Row::divider: return "divider";
    case ComposerPlusMenu::Row::plan: return "plan";
    case ComposerPlusMenu::Row::goal: return "goal";
    case ComposerPlusMenu::Row::prompts: return "prompts";
    case ComposerPlusMenu::Row::skill: return "skill";
  }
  return "goal";
}

}  // namespace

ComposerMenusModel::ComposerMenusModel(std::shared_ptr<ComposerController> controller, QObject* parent)
    : QObject(parent), controller_(std::move(controller)) {
  catalogStatus_ = SkillCatalogStatus::make(controller_->executor());
  QPointer<ComposerMenusModel> self(this);
  // The status is held by a shared pointer and could outlast the model, so the callback keeps a
  // QPointer and does nothing once the model is gone.
  catalogStatus_->onChange = [self] {
    if (self) Q_EMIT self->changed();
  };
  // Builds the first rows without setting the moved flags, so the getters have content before any
  // signal. offered_ stays empty until the first `follow`, and until then pickSuggestion does
  // nothing.
  plusRows_ = computePlusRows();
  slashRows_ = computeSlashRows();
  skillRows_ = computeSkillRows();
}

ComposerMenusModel::~ComposerMenusModel() {
  // Cleared before disappeared(), because the callback's QPointer is still set while this
  // destructor runs, and a status change now would emit from a model being destroyed.
  catalogStatus_->onChange = nullptr;
  catalogStatus_->disappeared();
}

void ComposerMenusModel::follow() {
  const auto follow = [](QVariantList& kept, QVariantList now) {
    if (kept == now) return false;
    kept = std::move(now);
    return true;
  };
  // The call stands left of `||` so that it runs even when the flag is already set. The other way
  // round, a second `follow` before `tell` would keep the old rows.
  plusMoved_ = follow(plusRows_, computePlusRows()) || plusMoved_;
  // Comes before the slash and skill rows, which read the index and the moved flag. With row 2 of
  // three highlighted, an edit that leaves two suggestions puts the index back to 0, unmoved.
  // Equal keys keep the highlight, even if a row's summary changed.
  if (QStringList offered = offeredSuggestions(); offered != offered_) {
    offered_ = std::move(offered);
    suggestionIndex_ = 0;
    suggestionMoved_ = false;
  }
  slashMoved_ = follow(slashRows_, computeSlashRows()) || slashMoved_;
  skillsMoved_ = follow(skillRows_, computeSkillRows()) || skillsMoved_;
}

void ComposerMenusModel::tell() {
  Q_EMIT changed();
  // The flag is cleared before its signal goes out, so a slot that calls `tell` again does not
  // repeat it. Several `follow` calls before one `tell` add up to one signal per list.
  if (std::exchange(plusMoved_, false)) Q_EMIT plusRowsChanged();
  if (std::exchange(slashMoved_, false)) Q_EMIT slashRowsChanged();
  if (std::exchange(skillsMoved_, false)) Q_EMIT skillRowsChanged();
}

void ComposerMenusModel::moveSuggestion(int step) {
  // The count is that of the last `follow`, the same list pickSuggestion indexes.
  suggestionIndex_ = movedSuggestion(suggestionIndex_, step, offeredCount());
  suggestionMoved_ = true;
}

QString ComposerMenusModel::planNotice() const {
  const auto key = controller_->menus().planNoticeKey();
  return key ? keyText(*key) : QString();
}

bool ComposerMenusModel::plusEnabled() const { return controller_->menus().plusEnabled(); }

QVariantList ComposerMenusModel::computePlusRows() const {
  QVariantList out;
  for (const auto& row : controller_->menus().plusRows()) {
    QVariantMap map;
    map["row"] = QString::fromLatin1(rowName(row.row));
    map["divider"] = row.row == ComposerPlusMenu::Row::divider;
    map["glyph"] = qs(row.glyph);
    map["title"] = qs(row.title);
    map["subtitle"] = row.subtitle ? qs(*row.subtitle) : QString();
    map["accessibilityID"] = qs(row.accessibilityID);
    map["enabled"] = row.enabled;
    out.push_back(map);
  }
  return out;
}

bool ComposerMenusModel::planCloseEnabled() const { return controller_->menus().planCloseEnabled(); }

bool ComposerMenusModel::slashSpeedLook() const {
  const auto& in = controller_->inputs();
  return ComposerSlash::showsSpeedCommands(static_cast<bool>(in.onSelectServiceTier), in.serviceTiers);
}

// Keeps the order offeredSuggestions uses, since suggestionIndex_ points into both. Dictation is
// not looked at here: the rows stay while no suggestion is offered, and the placement model hides
// the panel.
QVariantList ComposerMenusModel::computeSlashRows() const {
  const auto& in = controller_->inputs();
  const bool speedLook = slashSpeedLook();
  QVariantList out;
  if (controller_->bindings().fullscreenEditor()) return out;  // the full-screen editor shows no slash panel
  for (const auto command : controller_->evaluate().slashCommands) {
    QVariantMap map;
    map["command"] = qs(support::rawValue(command));
    map["title"] = keyText(ComposerSlash::titleKey(command, speedLook));
    map["description"] = qs(ComposerSlash::description(command, speedLook, in.currentServiceTier));
    const bool speed = command == ComposerSlashCommand::fast || command == ComposerSlashCommand::ultrafast;
    map["glyph"] = speed ? QStringLiteral("lucide-zap")
                   : command == ComposerSlashCommand::plan ? QStringLiteral("list.bullet")
                                                           : QStringLiteral("tabler-target-arrow");
    map["doubled"] = command == ComposerSlashCommand::ultrafast;
    // The row is appended last, so out.size() is its own index: with suggestionIndex_ 1 the second
    // row sees size 1 and lights up. Before the arrows move, the first row is highlighted only in
    // the speed look.
    map["highlighted"] = suggestionMoved_ ? out.size() == suggestionIndex_ : speedLook && out.isEmpty();
    // Each speed command compares the current tier with its own, so at most one of the two is
    // selected, and neither without a current tier.
    map["selected"] = speed && in.currentServiceTier &&
                      *in.currentServiceTier == (command == ComposerSlashCommand::fast ? domain::SessionServiceTier::fast
                                                                                       : domain::SessionServiceTier::ultrafast);
    map["accessibilityID"] = QStringLiteral("fixture.composer.command.") + qs(support::rawValue(command));
    out.push_back(map);
  }
  return out;
}

bool ComposerMenusModel::skillSearchShown() const { return controller_->evaluate().skillQuery.has_value(); }

QVariantList ComposerMenusModel::computeSkillRows() const {
  QVariantList out;
  const auto& evaluation = controller_->evaluate();
  // `suggestions` is dereferenced below without a check of its own, so it has to be set whenever
  // the query is.
  if (!evaluation.skillQuery) return out;
  for (const auto& entry : *evaluation.suggestions) {
    QVariantMap map;
    map["name"] = qs(entry.name);
    const ShownText name = ShownTextRules::shownName(entry.name);
    map["shownName"] = qs(name.text);
    map["nameMarks"] = QVariant::fromValue(shownMarks(name));
    map["summary"] = entry.summary ? qs(*entry.summary) : QString();
    // Unlike the slash rows, the first skill is highlighted from the start, which matches what
    // pickSuggestion takes while nothing was moved.
    map["highlighted"] = suggestionMoved_ ? out.size() == suggestionIndex_ : out.isEmpty();
    map["accessibilityID"] = QStringLiteral("composer.skill-suggestion.") + qs(entry.name);
    out.push_back(map);
  }
  return out;
}

// Asks about the full entry list, not the query's matches, which separates "no skills at all" from
// "none match this search".
bool ComposerMenusModel::anyUsableSkill() const {
  const auto& in = controller_->inputs();
  const std::string hostID = in.skillHostID.value_or("");
  return std::any_of(in.skillEntries.begin(), in.skillEntries.end(),
                     [&](const auto& entry) { return ComposerSkills::usable(entry, hostID); });
}

QString ComposerMenusModel::skillEmptyText() const {
  const auto& evaluation = controller_->evaluate();
  // Empty unless a search is on and found nothing. With no usable skill the library's line is
  // given; otherwise the message carries the typed prefix, so a search for "abc" names "abc".
  if (!evaluation.skillQuery || !evaluation.suggestions->empty()) return {};
  if (!anyUsableSkill()) return keyText("library.skills.empty");
  return qs(LocalizedText{"search.no_matching_results", {evaluation.skillQuery->prefix}}.resolved());
}

namespace {

// The catalogue's line under a skill search with no usable skill; none otherwise.
std::optional<SkillCatalogStatus::Shown> catalogLine(bool searching, bool anyUsable, const SkillCatalogStatus& status) {
  if (!searching || anyUsable) return std::nullopt;
  return status.shown();
}

}  // namespace

QString ComposerMenusModel::skillCatalogState() const {
  const auto line = catalogLine(controller_->evaluate().skillQuery.has_value(), anyUsableSkill(), *catalogStatus_);
  if (!line) return {};
  switch (*line) {
    case SkillCatalogStatus::Shown::loading: return QStringLiteral("loading");
    case SkillCatalogStatus::Shown::failed: return QStringLiteral("failed");
    case SkillCatalogStatus::Shown::empty: return QStringLiteral("empty");
  }
  return QStringLiteral("empty");
}
// An empty optional equals no enum value, so this flag and the two after it are all false when
// there is no line, and at most one is true otherwise.
bool ComposerMenusModel::skillCatalogLoading() const {
  return catalogLine(controller_->evaluate().skillQuery.has_value(), anyUsableSkill(), *catalogStatus_) ==
         SkillCatalogStatus::Shown::loading;
}
bool ComposerMenusModel::skillCatalogFailed() const {
  return catalogLine(controller_->evaluate().skillQuery.has_value(), anyUsableSkill(), *catalogStatus_) ==
         SkillCatalogStatus::Shown::failed;
}
bool ComposerMenusModel::skillCatalogEmpty() const {
  return catalogLine(controller_->evaluate().skillQuery.has_value(), anyUsableSkill(), *catalogStatus_) ==
         SkillCatalogStatus::Shown::empty;
}

void ComposerMenusModel::skillCatalogAppeared() {
  // A repeated call while the line is on screen is dropped, so appeared() is not run twice without
  // a disappearance between.
  if (catalogStatus_->onScreen()) return;
  catalogStatus_->appeared(controller_->inputs().reloadSkills);
}

void ComposerMenusModel::skillCatalogDisappeared() { catalogStatus_->disappeared(); }
void ComposerMenusModel::retrySkillCatalog() { catalogStatus_->retry(); }

void ComposerMenusModel::togglePlus() { controller_->menus().togglePlusPopover(); }
bool ComposerMenusModel::plusClosingAnimated() const { return controller_->menus().plusClosingAnimated(); }
void ComposerMenusModel::dismissOverlay() { controller_->menus().dismissOverlay(); }

// Searches the rows the controller shows now, so a name from a row that has since gone does
// nothing. Returning right after the choice means the list is not read again once the choice may
// have changed it.
void ComposerMenusModel::choosePlusRow(const QString& row) {
  for (const auto& shown : controller_->menus().plusRows()) {
    if (QString::fromLatin1(rowName(shown.row)) == row) {
      controller_->menus().choosePlusRow(shown.row);
      return;
    }
  }
}

void ComposerMenusModel::dismissPlanPill() {
  // Asked again at the tap, since the card may have drawn the button before closing was disabled.
  if (controller_->menus().planCloseEnabled()) controller_->menus().dismissPlanPill();
}

void ComposerMenusModel::chooseSkill(const QString& name) {
  // The query as it stands at the tap, so a row drawn before an edit inserts
  // over the text the user sees now.
  const auto& evaluation = controller_->evaluate();
  if (!evaluation.skillQuery) return;
  // The query and the entry are copied, so the insertion does not depend on the evaluation staying
  // as it is while the draft changes.
  const auto query = *evaluation.skillQuery;
  const std::string wanted = us(name);
  const auto suggestions = evaluation.suggestions;
  const auto found = std::find_if(suggestions->begin(), suggestions->end(),
                                  [&](const auto& entry) { return entry.name == wanted; });
  // A name that no longer matches the query is ignored. If two entries share a name, the first is
  // inserted.
  if (found == suggestions->end()) return;
  const domain::HostSkillEntry entry = *found;
  controller_->menus().insertSkill(entry, query.range);
}

void ComposerMenusModel::selectSlashCommand(const QString& command) {
  // The view passed to the parser points into these bytes, so they need a named variable. A name
  // that is no command does nothing.
  const QByteArray raw = command.toUtf8();
  if (const auto parsed = support::enumFromRaw<ComposerSlashCommand>(std::string_view(raw.constData(), static_cast<std::size_t>(raw.size())))) {
    controller_->menus().selectSlashCommand(*parsed);
  }
}

// A skill search takes precedence over slash commands, and dictation offers neither. The prefix
// keeps the kinds apart: a skill and a command both called "plan" give "skill:plan" and
// "slash:plan", so a switch between them resets the highlight.
QStringList ComposerMenusModel::offeredSuggestions() const {
  QStringList out;
  if (controller_->sending().dictationState() != ComposerDictationState::idle) return out;
  const auto& evaluation = controller_->evaluate();
  if (evaluation.skillQuery) {
    for (const auto& entry : *evaluation.suggestions) out.push_back(QStringLiteral("skill:") + qs(entry.name));
  } else if (!controller_->bindings().fullscreenEditor()) {
    for (const auto command : evaluation.slashCommands) {
      out.push_back(QStringLiteral("slash:") + qs(support::rawValue(command)));
    }
  }
  return out;
}

void ComposerMenusModel::pickSuggestion() {
  const int index = suggestionMoved_ ? suggestionIndex_ : 0;
  // Covers an empty list, where index 0 is already out of range.
  if (index < 0 || index >= offered_.size()) return;
  const QString key = offered_.at(index);
  if (key.startsWith(QStringLiteral("skill:"))) {
    // Both prefixes are six characters long, so mid(6) leaves the bare name in either branch. A
    // prefix of another length would need its own offset. chooseSkill checks the name again
    // against the current query.
    chooseSkill(key.mid(6));
  } else {
    selectSlashCommand(key.mid(6));
  }
}

}  // namespace varn::ui::conversation
