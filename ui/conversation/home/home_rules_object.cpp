/*
 * Answers calls from QML by passing them to plain C++ rules and turning the results back into Qt
 * values. Arguments are converted first: text to std::string, raw names to enums, a QVariant to an
 * optional. The answer then goes back as a string, a number, a list or a map. Nothing is kept
 * between calls, so the methods can be called in any order. Map keys and action names are literals
 * that QML looks up by name, so renaming one here breaks its readers without a compile error.
 */
#include "ui/conversation/home/home_rules_object.h"

#include <optional>
#include <string>

#include "domain/connection_state.h"
#include "support/enum_names.h"
#include "ui/conversation/home/home_row_rules.h"
#include "ui/conversation/home/home_search.h"
#include "ui/conversation/home/reference_glyph.h"
#include "ui/conversation/localized_text.h"
#include "ui/conversation/shown_marks.h"
#include "ui/conversation/shown_text_rules.h"
#include "ui/theme/palette.h"
#include "ui/theme/theme_tokens.h"
#include "ui/conversation/view_tasks.h"

#include <QColor>

namespace varn::ui::conversation {

namespace {


// Text that names no profile reads as `dodiv`, so the padding, spacing and selection token methods
// have a profile to work with whatever QML passes.
ThemeProfile profileOf(const QString& profile) {
  return themeProfileFromRaw(profile.toStdString()).value_or(ThemeProfile::dodiv);
}

// An unknown state's text reads as an idle host.
domain::ConnectionState stateOf(const QString& state) {
  // The fallback hides the difference between "no state" and idle; a caller that needs it must
  // test the text first, as `hostButtonDescription` does.
  return support::enumFromRaw<domain::ConnectionState>(state.toStdString()).value_or(domain::ConnectionState::idle);
}

// Undefined, null and text that is no number give none, while 0 is a real phase. The null test
// matters by itself: a null QVariant of type double converts to 0 and reports success.
std::optional<double> phaseOf(const QVariant& phase) {
  bool number = false;
  const double value = phase.toDouble(&number);
  if (!phase.isValid() || phase.isNull() || !number) return std::nullopt;
  return value;
}

// The views returned point at string literals, so they outlive the call. With no `default` label,
// a compiler that checks switches can point out an action added to the enum but not here.
std::string_view actionName(HomeThreadRowRules::MenuAction action) {
  switch (action) {
    case HomeThreadRowRules::MenuAction::togglePin: return "togglePin";
    case HomeThreadRowRules::MenuAction::rename: return "rename";
    case HomeThreadRowRules::MenuAction::toggleUnread: return "toggleUnread";
    case HomeThreadRowRules::MenuAction::archive: return "archive";
  }
  // Reached only by a value outside the cases above.
  return "rename";
}

}  // namespace

QVariantMap HomeRulesObject::rowMarks(bool isPinned, bool showsAttentionDot, bool showsRunningIndicator,
                                      bool isMarkedUnread) const {
  const auto marks = HomeThreadRowRules::marks(isPinned, showsAttentionDot, showsRunningIndicator, isMarkedUnread);
  return {{"leadingColumn", marks.leadingColumn},
          {"attentionInColumn", marks.attentionInColumn},
          {"attentionInMargin", marks.attentionInMargin},
          {"unreadDot", marks.unreadDot},
          {"runningRing", marks.runningRing}};
}

QVariantList HomeRulesObject::rowMenu(bool entryIsPinned, bool entryIsArchived, bool isMarkedUnread,
                                      bool offersToggleUnread) const {
  QVariantList items;
  // The items keep the order in which the rule returns them.
  for (const auto& item : HomeThreadRowRules::menu(entryIsPinned, entryIsArchived, isMarkedUnread, offersToggleUnread)) {
    items.push_back(QVariantMap{{"action", qs(actionName(item.action))},
                                {"textKey", qs(item.textKey)},
                                {"glyph", qs(item.glyph)},
                                {"destructive", item.destructive}});
  }
  return items;
}

QString HomeRulesObject::rowValueKey(bool isMarkedUnread) const {
  return qs(HomeThreadRowRules::accessibilityValueKey(isMarkedUnread));
}

double HomeRulesObject::ringRotation(double frameMsecsSinceEpoch, bool still) const {
  // The date is built from seconds: 1500 ms becomes 1.5 s. The fraction is kept, so frames within
  // one second stand for different instants.
  return HomeThreadRowRules::ringRotationDegrees(support::Date::fromUnixSeconds(frameMsecsSinceEpoch / 1000.0), still);
}

QString HomeRulesObject::sectionChevron(bool pinned, bool collapsed) const {
  const auto kind = pinned ? HomeHeaderRules::SectionStyle::pinned : HomeHeaderRules::SectionStyle::projects;
  const auto chevron = HomeHeaderRules::sectionChevron(kind, collapsed);
  // No chevron becomes a null QString, which QML compares equal to "".
  return chevron ? qs(*chevron) : QString();
}

QString HomeRulesObject::collapseValueKey(bool collapsed) const { return qs(HomeHeaderRules::collapseValueKey(collapsed)); }

QString HomeRulesObject::projectToggleIdentifier(const QString& prefix, int folderIndex) const {
  return qs(HomeHeaderRules::projectToggleIdentifier(prefix.toStdString(), folderIndex));
}

QString HomeRulesObject::projectNewThreadIdentifier(const QString& prefix, int folderIndex) const {
  return qs(HomeHeaderRules::projectNewThreadIdentifier(prefix.toStdString(), folderIndex));
}

double HomeRulesObject::leadingPadding(const QString& profile) const { return homeLeadingInset(profileOf(profile)); }

double HomeRulesObject::columnSpacing(const QString& profile) const { return homeProjectTitleGap(profileOf(profile)); }

QString HomeRulesObject::presenceLabelKey(const QString& state) const {
  return qs(HostListRules::presenceLabelKey(stateOf(state)));
}

QString HomeRulesObject::hostButtonDescription(const QVariant& state, const QString& hint) const {
  std::optional<domain::ConnectionState> known;
  // Tested before `stateOf`, which cannot answer "none": undefined, null and "" leave `known`
  // empty, while other text that names no state still counts as idle.
  if (state.isValid() && !state.isNull() && !state.toString().isEmpty()) known = stateOf(state.toString());
  return qs(HostListRules::buttonDescription(known, hint.toStdString()));
}

QString HomeRulesObject::stateDotToken(const QString& state) const { return qs(HostListRules::dotColorToken(stateOf(state))); }

QString HomeRulesObject::scopeSelectionToken(const QString& profile) const {
  return qs(homeScopeSelectionToken(profileOf(profile)));
}

QVariantMap HomeRulesObject::capsuleContent(bool isActive, const QString& query) const {
  // Active with "a" shows the field and the clear button; inactive with "a" shows the placeholder,
  // takes the tap and reads as a button. A single space already counts as a query.
  const auto content = SearchCapsuleContent::of(isActive, query.toStdString());
  return {{"showsField", content.showsField},
          {"showsClearButton", content.showsClearButton},
          {"showsPlaceholder", content.showsPlaceholder},
          {"takesTap", content.takesTap},
          {"readsAsButton", content.readsAsButton}};
}

// `noMatchMessage` is filled in on each call, even when it is not to be shown;
// `showsNoMatchMessage` decides that.
QVariantMap HomeRulesObject::resultsContent(int rowCount, bool failed, const QString& query) const {
  // A count of zero or below means no rows. With 0 rows, no failure and "ab", only the no-match
  // message shows; with 3 rows and a failure, both the rows and the retry cell do.
  const auto content = SearchResultsContent::of(rowCount <= 0, failed, query.toStdString());
  return {{"showsEmptyCell", content.showsEmptyCell},
          {"showsNoMatchMessage", content.showsNoMatchMessage},
          {"showsRows", content.showsRows},
          {"showsRetryCell", content.showsRetryCell},
          // The query stands in an isolate of its own: what it holds reorders nothing of the sentence.
          {"noMatchMessage",
           qs(LocalizedText{"search.no_matching_results", {query.toStdString()}}.resolved())}};
}

QString HomeRulesObject::resultTitle(const QString& title) const {
  return qs(ShownTextRules::shownThreadTitle(title.toStdString()).withEllipsis());
}

// Takes the same uncut title as `resultTitle`: both run it through the same rule, so the ranges
// belong to the text drawn. Passing in the already shortened title would compute them from other
// text.
QList<int> HomeRulesObject::resultTitleMarks(const QString& title) const {
  return shownMarks(ShownTextRules::shownThreadTitle(title.toStdString()));
}

double HomeRulesObject::liveDotOpacity(bool reduceMotion, const QVariant& capturePhase, bool breathing) const {
  return LiveBreathingDotRules::opacity(reduceMotion, phaseOf(capturePhase), breathing);
}

bool HomeRulesObject::liveDotStartsBreathing(const QVariant& capturePhase) const {
  // Reads the phase through the same conversion as `liveDotOpacity`, so both agree on when there
  // is none.
  return LiveBreathingDotRules::startsBreathing(phaseOf(capturePhase));
}

QVariantList HomeRulesObject::aiSpectrumStops() const {
  // Fixed colours: the same in either appearance.
  QVariantList stops;
  for (const GradientStop& stop : palette::aiSpectrum().stops) {
    // A default environment is enough only while the stops do not depend on the appearance; one
    // that did would need the caller's environment passed in.
    const Rgba c = resolve(stop.color, ColorEnvironment{});
    stops.push_back(QVariantMap{{"position", stop.location}, {"color", QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue), static_cast<float>(c.alpha))}});
  }
  return stops;
}

}  // namespace varn::ui::conversation
