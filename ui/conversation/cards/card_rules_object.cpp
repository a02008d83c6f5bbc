/*
 * Hands the card rules to QML, turning its plain numbers and strings into the rules' optionals and
 * enums and the answers back again. A negative maximum goes in as no cap. An empty answer comes
 * back as -1 for a height or scroll position, as the current height from acceptHeight, and as an
 * invalid QVariant from scrollIntent. The object keeps no state of its own, so calls may come in
 * any order. Shown texts come with a separate list of mark ranges, and both must be built from the
 * same input.
 */
#include "ui/conversation/cards/card_rules_object.h"

#include "ui/conversation/cards/navigation_title_rules.h"

#include "ui/conversation/cards/card_layout_rules.h"
#include "ui/conversation/shown_marks.h"
#include "ui/conversation/shown_text_rules.h"
#include "ui/theme/qt_text.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

double CardRulesObject::acceptHeight(double current, double reported) const {
  return MeasuredHeight::accept(current, reported).value_or(current);
}

bool CardRulesObject::scrolls(double contentHeight, double viewHeight) const {
  return MeasuredHeight::scrolls(contentHeight, viewHeight);
}

double CardRulesObject::fixedHeight(double contentHeight, double maximum) const {
  // The test also sends a NaN maximum in as no cap. A real answer here is never negative, so -1
  // cannot be mistaken for a height.
  return MeasuredHeight::fixedHeight(contentHeight, maximum >= 0 ? std::optional(maximum) : std::nullopt).value_or(-1);
}

namespace {

// Both navigationContext and navigationContextMarks go through this one function, so the ranges
// belong to the text that is drawn. Changing the text in only one of them would shift the marks.
ShownText navigationContextShown(const QString& projectName, const QString& hostName) {
  const auto part = [](const QString& text) {
    return text.isEmpty() ? std::optional<std::string>() : std::optional<std::string>(text.toStdString());
  };
  return ShownTextRules::stackedMarksShown(NavigationTitleRules::context(part(projectName), part(hostName)));
}

}  // namespace

QString CardRulesObject::navigationContext(const QString& projectName, const QString& hostName) const {
  return qs(navigationContextShown(projectName, hostName).text);
}

QList<int> CardRulesObject::navigationContextMarks(const QString& projectName, const QString& hostName) const {
  return shownMarks(navigationContextShown(projectName, hostName));
}

QString CardRulesObject::navigationTitle(const QString& title) const {
  // The text and navigationTitleMarks start from the same shownThreadTitle result; only the text
  // gets withEllipsis applied.
  return qs(ShownTextRules::shownThreadTitle(title.toStdString()).withEllipsis());
}

QList<int> CardRulesObject::navigationTitleMarks(const QString& title) const {
  return shownMarks(ShownTextRules::shownThreadTitle(title.toStdString()));
}

double CardRulesObject::questionHeight(bool hasOptions, double maximum, bool customFocused, int questions) const {
  // A negative count is raised to 0 before the cast. Otherwise -1 would wrap to a huge unsigned
  // number and choose the cap for two or more questions.
  return QuestionCardLayout::fixedHeight(hasOptions, maximum >= 0 ? std::optional(maximum) : std::nullopt,
                                         customFocused, static_cast<std::size_t>(std::max(questions, 0)))
      .value_or(-1);
}

double CardRulesObject::dockedTop(bool compact) const { return DockedSurfaceInsets::top(compact); }
double CardRulesObject::dockedBottom(bool compact) const { return DockedSurfaceInsets::bottom(compact); }
double CardRulesObject::dockedSide() const { return DockedSurfaceInsets::side; }

double CardRulesObject::permissionBottomInset(bool dock, bool compact, double spacing) const {
  return PermissionCardLayout::bottomInset(dock, compact, spacing);
}

double CardRulesObject::permissionTextHeight(double maximum, double around, double least, double whole) const {
  return PermissionCardLayout::textHeight(maximum, around, least, whole);
}

double CardRulesObject::permissionTextLeast(double lineTop, double line, double paddingBelow, double whole,
                                            bool lineShown) const {
  return PermissionCardLayout::textLeast(lineTop, line, paddingBelow, whole, lineShown);
}

double CardRulesObject::permissionHiddenFrom(double lineTop, double lineHeight, double shown) const {
  return PermissionCardLayout::hiddenFrom(lineTop, lineHeight, shown);
}

double CardRulesObject::permissionTextScrolled(int key, double contentY, double view, double content,
                                               double line) const {
  using Key = PermissionCardLayout::TextKey;
  // It is always set when it is dereferenced below, because a key outside the switch returns
  // first. A new key therefore needs its own case here as well as one in scrolledByKey.
  std::optional<Key> pressed;
  switch (key) {
    case Qt::Key_Up: pressed = Key::up; break;
    case Qt::Key_Down: pressed = Key::down; break;
    case Qt::Key_PageUp: pressed = Key::pageUp; break;
    case Qt::Key_PageDown: pressed = Key::pageDown; break;
    case Qt::Key_Home: pressed = Key::home; break;
    case Qt::Key_End: pressed = Key::end; break;
    default: return -1;
  }
  // 0 is a valid target, the start of the text, so callers must test for a negative result and not
  // for zero.
  return PermissionCardLayout::scrolledByKey(*pressed, contentY, view, content, line).value_or(-1);
}

double CardRulesObject::questionRestHeight(double column, double options, double firstOption) const {
  return QuestionCardLayout::restHeight(column, options, firstOption);
}

bool CardRulesObject::questionHeaderBesidePager(bool compact, bool pager, bool hasHeader) const {
  return QuestionCardLayout::headerBesidePager(compact, pager, hasHeader);
}

double CardRulesObject::actionOpacity(bool fitsTitle, bool enabled, bool pressed) const {
  return PermissionActionButtonStyle::opacity(fitsTitle, enabled, pressed);
}

double CardRulesObject::skipOpacity(bool enabled, bool pressed) const {
  return InlineQuestionSkipStyle::opacity(enabled, pressed);
}

double CardRulesObject::skipOutlineOpacity(bool increasedContrast) const {
  return InlineQuestionSkipStyle::outlineOpacity(increasedContrast);
}

QString CardRulesObject::skipOrSendKey(const QString& note) const {
  return QString::fromLatin1(PlanExecuteSheetRules::skipOrSendKey(us(note)));
}

double CardRulesObject::planHeaderPadding(int buttons, bool shareable) const {
  // The count is raised to at least 0 for the same reason as in questionHeight: a wrapped -1 would
  // give an enormous padding. Two buttons on a shareable plan give 48 * 3 = 144.
  return PlanCardLayout::headerTrailingPadding(static_cast<std::size_t>(std::max(buttons, 0)), shareable);
}

QVariantList CardRulesObject::planButtons(const QStringList& ids) const {
  QVariantList buttons;
  for (const QString& id : ids) {
    // An unknown id gets the close glyph and label but keeps its own id in the map, so the caller
    // can still tell which button it was.
    const auto button = PlanCardLayout::ownerButton(us(id));
    buttons.push_back(QVariantMap{{"id", id},
                                  {"symbol", QString::fromLatin1(button.symbol)},
                                  {"labelKey", QString::fromLatin1(button.labelKey)},
                                  {"copies", button.copies}});
  }
  return buttons;
}

bool CardRulesObject::mirrored(const QString& symbol) const { return PlanCardLayout::mirrored(us(symbol)); }

QVariant CardRulesObject::scrollIntent(const QString& phase) const {
  using P = ScrollUserIntent::Phase;
  // Animating is the starting value because it reports nothing, so a misspelled or new phase name
  // leaves the user's intent unchanged instead of reading as true or false.
  P p = P::animating;
  if (phase == QLatin1String("tracking")) p = P::tracking;
  if (phase == QLatin1String("interacting")) p = P::interacting;
  if (phase == QLatin1String("decelerating")) p = P::decelerating;
  if (phase == QLatin1String("idle")) p = P::idle;
  const std::optional<bool> report = ScrollUserIntent::report(p);
  // Idle gives a QVariant holding false, which differs from the empty one. QML must check for
  // undefined before treating the answer as a bool, or a scroll the program animates would look
  // like the user letting go.
  return report ? QVariant(*report) : QVariant();
}

QVariantMap CardRulesObject::shownApproved(const QString& text) const {
  // Prose: its words of one script read as they are.
  const ShownText shown =
      showText(us(text), {.marks = ShownMarks::formatCharacters, .lookAlikes = support::LookAlikes::mixedScripts});
  // Text and marks are taken from the same `shown`, so a caller must draw them together and not
  // apply the ranges to the raw text. The list is wrapped with fromValue so that it travels as one
  // value in the map.
  return {{QStringLiteral("text"), qs(shown.text)}, {QStringLiteral("marks"), QVariant::fromValue(shownMarks(shown))}};
}

}  // namespace varn::ui::conversation
