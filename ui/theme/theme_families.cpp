/*
 * Fills the objects that QML reads with colours, gradients and fonts resolved for one appearance,
 * control palette or text scale. Each refresh overwrites its whole family before it emits changed,
 * so a binding woken by the signal finds no mixture of old and new values within that family. The
 * macros expand the same token lists that declare the properties, which keeps indices and members
 * in step with them. Family names are checked at compile time.
 */
#include "ui/theme/theme_families.h"

#include <QHash>
#include <QPointF>
#include <QVariantList>
#include <QVariantMap>

#include <string_view>

namespace varn::ui {

namespace {

// A family's QML name is its dotted name without the dots.
constexpr bool undotted(std::string_view qml, std::string_view dotted) {
  // Marks the next unread character of qml: "ToolCardShell" matches "ToolCard.Shell". The size
  // test below comes first, so a qml name that is too short is never read past its end.
  std::size_t at = 0;
  for (char c : dotted) {
    if (c == '.') continue;
    if (at == qml.size() || qml[at] != c) return false;
    ++at;
  }
  return at == qml.size();
}
// dotted must be a string literal, because it is joined to the literals of the message.
#define VARN_UI_CHECK_FAMILY_NAME(ns, qml, dotted, LIST) \
  static_assert(undotted(#qml, dotted), "the QML name of " dotted " is not its dotted name without the dots");
VARN_UI_THEME_FAMILIES(VARN_UI_CHECK_FAMILY_NAME)
#undef VARN_UI_CHECK_FAMILY_NAME

Appearance appearanceOf(bool dark) { return dark ? Appearance::dark : Appearance::light; }

}  // namespace

QColor asQColor(const Rgba& c) {
  return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                          static_cast<float>(c.alpha));
}

namespace theme_families {

void Palette::refresh(bool dark) {
  const ColorEnvironment environment{appearanceOf(dark)};
  const ColorScheme scheme = dark ? ColorScheme::dark : ColorScheme::light;
#define VARN_UI_REFRESH_STORED(name) colors_[name##Index] = asQColor(resolve(palette::name(), environment));
// These tokens take the scheme as an argument and are then resolved in the environment too, so
// both must come from the same dark flag.
#define VARN_UI_REFRESH_BY_SCHEME(name) colors_[name##Index] = asQColor(resolve(palette::name(scheme), environment));
  VARN_UI_PALETTE_TOKENS(VARN_UI_REFRESH_STORED)
  VARN_UI_SCHEME_PALETTE_TOKENS(VARN_UI_REFRESH_BY_SCHEME)
#undef VARN_UI_REFRESH_BY_SCHEME
#undef VARN_UI_REFRESH_STORED
  Q_EMIT changed();
}

std::optional<QColor> Palette::find(const QString& name) const {
  // Built on the first call and shared by all Palette objects. It holds positions, not colours, so
  // a refresh leaves it valid.
  static const QHash<QString, int> indices = [] {
    QHash<QString, int> byName;
#define VARN_UI_NAME_INDEX(name) byName.insert(QStringLiteral(#name), name##Index);
    VARN_UI_PALETTE_TOKENS(VARN_UI_NAME_INDEX)
    VARN_UI_SCHEME_PALETTE_TOKENS(VARN_UI_NAME_INDEX)
#undef VARN_UI_NAME_INDEX
    return byName;
  }();
  const auto found = indices.constFind(name);
  if (found == indices.constEnd()) return std::nullopt;
  return colors_[*found];
}

void Controls::refresh(const QPalette& palette) {
#define VARN_UI_REFRESH_ROLE(name, role) name##_ = palette.color(QPalette::role);
  VARN_UI_CONTROL_ROLES(VARN_UI_REFRESH_ROLE)
#undef VARN_UI_REFRESH_ROLE
  Q_EMIT changed();
}

void Composer::refresh(bool dark) {
  const ColorEnvironment environment{appearanceOf(dark)};
  const auto gradient = [&](const LinearGradient& given) {
    QVariantList stops;
    for (const GradientStop& stop : given.stops) {
      // Stops are resolved here, so the map holds plain colours and must be rebuilt whenever the
      // appearance turns.
      stops.push_back(QVariantMap{{"position", stop.location}, {"color", asQColor(resolve(stop.color, environment))}});
    }
    return QVariantMap{{"stops", stops},
                       {"start", QPointF(given.start.x, given.start.y)},
                       {"end", QPointF(given.end.x, given.end.y)}};
  };
  fullscreenDarkFill_ = asQColor(resolve(composer_colors::fullscreenDarkFill(), environment));
  focusedDarkFill_ = asQColor(resolve(composer_colors::focusedDarkFill(), environment));
  newThreadFocusedDarkFill_ = gradient(composer_colors::newThreadFocusedDarkFill());
  newThreadFocusedDarkStroke_ = gradient(composer_colors::newThreadFocusedDarkStroke());
  Q_EMIT changed();
}

void Fonts::refresh(double textScale) {
  const auto table = fontTable();
  static_assert(count > 0);
  Q_ASSERT(table.size() == count);
  // Table order is Index order, so i serves both arrays. Testing both bounds keeps a length
  // mismatch from running past either one in builds where Q_ASSERT is compiled out.
  for (std::size_t i = 0; i < table.size() && i < count; ++i) fonts_[i] = themeFont(table[i].font, textScale);
  Q_EMIT changed();
}

}  // namespace theme_families
}  // namespace varn::ui
