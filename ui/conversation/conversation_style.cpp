/*
 * Works out each colour when it is asked for, from the theme's current appearance and this
 * object's contrast flag, and stores none of them. A getter picks the palette value, resolves it
 * for light or dark and converts it to a QColor. The single signal `changed` serves every
 * property, so a theme change or a setter makes all QML bindings on this object read again.
 */
#include "ui/conversation/conversation_style.h"

#include <QVariantMap>

#include "ui/theme/palette.h"
#include "ui/theme/theme_object.h"
#include "ui/theme/theme_tokens.h"

namespace varn::ui::conversation {

namespace {

QColor qcolor(const Rgba& c) {
  return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                          static_cast<float>(c.alpha));
}

}  // namespace

// The theme is kept by reference and must outlive this object. Its signal is connected straight to
// `changed`, so an appearance change reaches the bindings without a slot between.
ConversationStyle::ConversationStyle(const ThemeObject& theme, QObject* parent) : QObject(parent), theme_(theme) {
  connect(&theme, &ThemeObject::appearanceChanged, this, &ConversationStyle::changed);
}

void ConversationStyle::setIncreasedContrast(bool increased) {
  // Setting the same value again stays silent, since `changed` would make every colour binding
  // evaluate anew.
  if (increased == increasedContrast_) return;
  increasedContrast_ = increased;
  Q_EMIT changed();
}

// No colour in this class depends on this flag; it is kept here for views that read it, and they
// learn of it through the same signal.
void ConversationStyle::setDifferentiateWithoutColor(bool on) {
  if (on == differentiateWithoutColor_) return;
  differentiateWithoutColor_ = on;
  Q_EMIT changed();
}

QColor ConversationStyle::systemFill(int level) const {
  // The `ui::` is needed: inside the class the plain name finds this member, which hides the free
  // function.
  return qcolor(ui::systemFill(level, theme_.dark() ? Appearance::dark : Appearance::light));
}

QColor ConversationStyle::questionDivider() const {
  const Appearance appearance = theme_.dark() ? Appearance::dark : Appearance::light;
  // Contrast selects the palette entry first, then the appearance selects the light or dark value
  // within it.
  return qcolor(resolve(palette::questionDivider(increasedContrast_ ? Contrast::increased : Contrast::standard),
                        ColorEnvironment{appearance}));
}

QColor ConversationStyle::questionPencil() const {
  const Appearance appearance = theme_.dark() ? Appearance::dark : Appearance::light;
  return qcolor(resolve(palette::questionPencil(increasedContrast_ ? Contrast::increased : Contrast::standard),
                        ColorEnvironment{appearance}));
}

QColor ConversationStyle::segmentFill(bool selected) const {
  // Only dark at standard contrast has fixed, opaque colours. Light at either contrast, and dark
  // at increased contrast, take fill level 2 for the thumb and the theme's "embeddedFill" for the
  // track.
  if (theme_.dark() && !increasedContrast_) {
    return selected ? QColor(106, 105, 111) : QColor(50, 49, 55);
  }
  return selected ? systemFill(2) : theme_.color(QStringLiteral("embeddedFill"));
}

QVariantList ConversationStyle::planCardFillStops() const {
  const Appearance appearance = theme_.dark() ? Appearance::dark : Appearance::light;
  QVariantList stops;
  // Stops keep the palette's order, and each one's colour is resolved here because QML receives
  // plain colours that no longer follow the appearance.
  for (const GradientStop& stop : palette::planCardFill().stops) {
    stops.push_back(QVariantMap{{"position", stop.location}, {"color", qcolor(resolve(stop.color, ColorEnvironment{appearance}))}});
  }
  return stops;
}

QColor ConversationStyle::floatingMaterial() const {
  return qcolor(materialFill(elevation::floating, theme_.dark() ? Appearance::dark : Appearance::light));
}

QColor ConversationStyle::floatingGround() const {
  return qcolor(materialGround(elevation::floating, theme_.dark() ? Appearance::dark : Appearance::light));
}

QColor ConversationStyle::panelGround(double opacity) const {
  return qcolor(materialGround(elevation::panel, theme_.dark() ? Appearance::dark : Appearance::light, opacity));
}

double hairline(double displayScale) { return tokens::dockBorderWidth(displayScale); }

// Without the `conversation::` qualifier this would call itself without end.
double ConversationStyle::hairline(double displayScale) const { return conversation::hairline(displayScale); }

}  // namespace varn::ui::conversation
