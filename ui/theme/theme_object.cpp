/*
 * Turns the theme's state (appearance, text scale, motion and transparency settings) into the
 * colours, fonts and glyph sources that QML reads. The setters signal only when the value they
 * expose has changed, and those for appearance and text scale refresh the dependent families
 * first, so listeners to their signals read finished values. Palette and Composer resolve their
 * own tokens from the dark flag, while Controls is fed from a QPalette assembled here. Fonts come
 * from themeFont, which may swap the family to get digits of equal width.
 */
#include "ui/theme/theme_object.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>

#include <map>
#include <string>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro tested above, while Clang answers through __has_feature. That test is
// nested below because a compiler without __has_feature could not parse it as part of one
// condition.
#define VARN_UI_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARN_UI_LEAK_CHECKED 1
#endif
#endif
#ifdef VARN_UI_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

#include "ui/theme/effects.h"
#include "ui/theme/glyphs.h"
#include "ui/theme/palette.h"
#include "ui/theme/qt_text.h"
#include "ui/theme/theme_families.h"
#include "ui/theme/theme_tokens.h"
#include "ui/theme/typography.h"

namespace varn::ui {

namespace {

QColor standard(SystemColor color, bool dark) {
  const Appearance appearance = dark ? Appearance::dark : Appearance::light;
  return asQColor(standardColor(color, appearance, ColorEnvironment{appearance}));
}

// Every digit of the font has one advance. A family is measured once per
// process. The face Qt loads for it stays in Qt's face cache for the life of
// the process, unreachable at exit: the leak checker is told so.
bool hasTabularDigits(const QFont& font) {
  // Keyed by the first family and the weight, as another weight may be another face with other
  // advances. Size is not in the key, so the first size measured answers for the rest. The map has
  // no lock: calls must stay on one thread.
  static std::map<std::pair<QString, int>, bool> known;
  const auto key = std::pair{font.families().value(0, font.family()), font.weight()};
  if (const auto found = known.find(key); found != known.end()) return found->second;
#ifdef VARN_UI_LEAK_CHECKED
  // Covers allocations from here to the end of the scope, so it has to stand before the first
  // measurement.
  __lsan::ScopedDisabler cachedByQt;
#endif
  const QFontMetricsF metrics(font);
  const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
  bool tabular = true;
  // Ends at the first digit whose advance differs from that of zero.
  for (char digit = '1'; digit <= '9' && tabular; ++digit) tabular = metrics.horizontalAdvance(QLatin1Char(digit)) == zero;
  return known[key] = tabular;
}

// Monospaced digits: Qt 6.4 chooses no OpenType features, so a family whose
// digits differ in width gives way to the first installed proportional
// family whose digits are tabular (most are), else to the fixed-pitch font.
QFont withTabularDigits(QFont font) {
  // Fonts are measured only with a running GUI application.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || hasTabularDigits(font)) return font;
  for (const QString& family : QFontDatabase::families()) {
    // A fixed-pitch family would pass the digit test as well, but would also change the spacing of
    // the letters.
    if (QFontDatabase::isFixedPitch(family)) continue;
    QFont candidate = font;
    // Only the family is replaced; size and weight stay as requested. The answer is cached, so
    // later searches at the same weight do not measure this family again.
    candidate.setFamilies({family});
    if (hasTabularDigits(candidate)) return candidate;
  }
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // The system's fixed font comes with its own size and weight, so both are carried over from the
  // request.
  fixed.setPixelSize(font.pixelSize());
  fixed.setWeight(font.weight());
  return fixed;
}

}  // namespace

// The families are children of this object and are deleted with it. They start with default
// colours and fonts, so both refreshes must run before the constructor returns.
ThemeObject::ThemeObject(QObject* parent)
    : QObject(parent),
      palette_(new theme_families::Palette(this)),
      fonts_(new theme_families::Fonts(this)),
      tokens_(new theme_families::Tokens(this)),
      spacing_(new theme_families::Spacing(this)),
      controls_(new theme_families::Controls(this)),
      composer_(new theme_families::Composer(this)) {
  refreshPalette();
  refreshFonts();
}

ThemeObject::~ThemeObject() = default;

void ThemeObject::setDark(bool dark) {
  if (dark == dark_) return;
  dark_ = dark;
  refreshPalette();
  Q_EMIT appearanceChanged();
}

void ThemeObject::setTextScale(double scale) {
  // The scale is stored as given. The upper limit is applied later, in pointSize, so moving
  // between two scales above it still refreshes the fonts and signals.
  if (scale == textScale_) return;
  textScale_ = scale;
  refreshFonts();
  Q_EMIT textScaleChanged();
}

bool ThemeObject::reduceMotion() const { return resolvedReduceMotion(reduceMotionOverride_, platformReduceMotion_); }

void ThemeObject::setPlatformReduceMotion(bool reduce) {
  const bool before = reduceMotion();
  platformReduceMotion_ = reduce;
  // Only the resolved answer is announced: if reduceMotion() gives the same result before and
  // after the store, no signal is sent although the field has changed.
  if (before != reduceMotion()) Q_EMIT reduceMotionChanged();
}

void ThemeObject::setReduceMotionOverride(std::optional<bool> reduce) {
  const bool before = reduceMotion();
  // The platform's value is kept in its own field, so it is still there when the override is set
  // back to nullopt.
  reduceMotionOverride_ = reduce;
  if (before != reduceMotion()) Q_EMIT reduceMotionChanged();
}

void ThemeObject::setReduceTransparency(bool reduce) {
  if (reduce == reduceTransparency_) return;
  reduceTransparency_ = reduce;
  Q_EMIT reduceTransparencyChanged();
}

QObject* ThemeObject::palette() const { return palette_; }
QObject* ThemeObject::fonts() const { return fonts_; }
QObject* ThemeObject::tokens() const { return tokens_; }
QObject* ThemeObject::spacing() const { return spacing_; }
QObject* ThemeObject::controls() const { return controls_; }
QObject* ThemeObject::composer() const { return composer_; }
// Read from the Controls family, so this is the colour of the last refreshPalette() and not one
// resolved anew.
QColor ThemeObject::highlight() const { return controls_->highlight(); }

QPalette ThemeObject::controlPalette() const {
  const QColor button = dark_ ? QColor(0x3C, 0x3C, 0x3C) : QColor(Qt::white);
  const QColor field = dark_ ? QColor(0x2B, 0x2B, 0x2B) : QColor(Qt::white);
  QPalette palette(button, windowBackground());  // light, midlight, mid, dark and shadow from the button
  // setColor without a colour group writes the active, inactive and disabled groups alike,
  // replacing what the constructor derived for them.
  palette.setColor(QPalette::WindowText, primaryText());
  palette.setColor(QPalette::Base, field);
  palette.setColor(QPalette::AlternateBase, dark_ ? QColor(0x32, 0x32, 0x32) : QColor(0xF4, 0xF5, 0xF5));
  palette.setColor(QPalette::Text, primaryText());
  palette.setColor(QPalette::ButtonText, primaryText());
  palette.setColor(QPalette::BrightText, Qt::white);
  palette.setColor(QPalette::PlaceholderText, asQColor(foregroundLevel(3, dark_ ? Appearance::dark : Appearance::light)));
  palette.setColor(QPalette::Highlight, standard(SystemColor::accent, dark_));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::ToolTipBase, field);
  palette.setColor(QPalette::ToolTipText, primaryText());
  palette.setColor(QPalette::Link, standard(SystemColor::blue, dark_));
  return palette;
}

// The reference platform's window background and regular material, which the
// glass falls back to (Linux has no system glass). The renderer blurs
// nothing, so the glass draws the material's ground: its fill over the
// content canvas, opaque, that nothing scrolling under it shows through.
QColor ThemeObject::windowBackground() const { return dark_ ? QColor(0x1E, 0x1E, 0x1E) : QColor(0xEC, 0xEC, 0xEC); }
QColor ThemeObject::glassFill() const {
  // The alpha 0xD0 is 208 of 255, so the mix below is about 82% fill and 18% canvas.
  const QColor fill = dark_ ? QColor(0x32, 0x32, 0x32, 0xD0) : QColor(0xFA, 0xFA, 0xFA, 0xD0);
  const QColor canvas = asQColor(resolve(palette::contentCanvas(), ColorEnvironment{dark_ ? Appearance::dark : Appearance::light}));
  // The canvas's own alpha does not enter the mix; it is taken as opaque ground.
  const auto mix = [&](float over, float under) { return over * fill.alphaF() + under * (1 - fill.alphaF()); };
  return QColor::fromRgbF(mix(fill.redF(), canvas.redF()), mix(fill.greenF(), canvas.greenF()),
                          mix(fill.blueF(), canvas.blueF()));
}
QColor ThemeObject::primaryText() const { return standard(SystemColor::primary, dark_); }
QColor ThemeObject::secondaryText() const { return standard(SystemColor::secondary, dark_); }
QColor ThemeObject::mutedText() const {
  QColor color = primaryText();
  // Scales the alpha instead of setting it, so any translucency of the primary text is kept: 0.8
  // would become 0.6.
  color.setAlphaF(color.alphaF() * 0.75f);
  return color;
}
QColor ThemeObject::green() const { return standard(SystemColor::green, dark_); }
QColor ThemeObject::orange() const { return standard(SystemColor::orange, dark_); }
QColor ThemeObject::red() const { return standard(SystemColor::red, dark_); }
QColor ThemeObject::gray() const { return standard(SystemColor::gray, dark_); }
QColor ThemeObject::separator() const { return asQColor(foregroundLevel(4, dark_ ? Appearance::dark : Appearance::light)); }

QString ThemeObject::skillIcon() const { return qs(icon::skill); }

void ThemeObject::refreshPalette() {
  // Each family emits its own changed signal as it finishes, so a listener to the first can still
  // see old controls and composer colours. setDark() emits appearanceChanged only after all three
  // have turned.
  palette_->refresh(dark_);
  controls_->refresh(controlPalette());
  composer_->refresh(dark_);
}

QFont themeFont(const FontToken& token, double textScale) {
  QFont font = token.design == FontDesign::monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont)
                                                      : QGuiApplication::font();
  // Sizes are whole pixels: 21.25 becomes 21. The lower bound of 1 is there because Qt refuses a
  // pixel size of zero or less.
  font.setPixelSize(std::max(1, qRound(pointSize(token, textScale))));
  switch (weight(token)) {
    case FontWeight::regular: font.setWeight(QFont::Normal); break;
    case FontWeight::medium: font.setWeight(QFont::Medium); break;
    case FontWeight::semibold: font.setWeight(QFont::DemiBold); break;
    case FontWeight::bold: font.setWeight(QFont::Bold); break;
  }
  // This comes last because the digit measurement and its cache key use the size and weight set
  // above.
  return token.monospacedDigits ? withTabularDigits(font) : font;
}

QFont ThemeObject::font(const QString& token) const {
  // Searches the table and builds the font anew at the present scale. An unknown token gets the
  // application's font at its own size, without the text scale.
  for (const auto& entry : fontTable()) {
    // The length is passed along, so the name need not end in a null character.
    if (token == QLatin1String(entry.name.data(), static_cast<int>(entry.name.size()))) {
      return themeFont(entry.font, textScale_);
    }
  }
  return QGuiApplication::font();
}

void ThemeObject::refreshFonts() { fonts_->refresh(textScale_); }

QColor ThemeObject::color(const QString& token) const {
  // An unknown token gives a transparent colour, so a misspelt name draws nothing.
  return palette_->find(token).value_or(QColor(Qt::transparent));
}

QString ThemeObject::glyphSource(const QString& name, const QColor& color) const {
  const auto asset = glyphAsset(name.toStdString());
  if (!asset) return {};
  // HexArgb yields a # followed by alpha, red, green and blue. mid(1) drops the #, which would
  // otherwise begin a URL fragment: opaque red becomes ffff0000.
  return QStringLiteral("image://glyph/%1?%2").arg(qs(*asset), color.name(QColor::HexArgb).mid(1));
}

QVariantList ThemeObject::pageEdgeFadeStops(int edge) const {
  QVariantList stops;
  // The ui:: prefix is needed, since the bare name would find this member function first. Edge 0
  // is the top; every other number means the bottom.
  for (const FadeStop& stop : ui::pageEdgeFadeStops(edge == 0 ? PageEdge::top : PageEdge::bottom,
                                                    dark_ ? ColorScheme::dark : ColorScheme::light)) {
    stops.push_back(QVariantMap{{"location", stop.location}, {"opacity", stop.opacity}});
  }
  return stops;
}

int ThemeObject::glyphKind(const QString& name) const {
  // Hands the enum to QML as its underlying number, so its order is part of what QML relies on.
  return static_cast<int>(ui::glyphKind(name.toStdString()));
}

double ThemeObject::glyphSide(double size) const {
  // A negative size means that none was given. NaN fails the comparison too and is treated the
  // same way, while zero is passed on as a real size.
  return ui::glyphSide(size >= 0 ? std::optional<double>(size) : std::nullopt, textScale_);
}

}  // namespace varn::ui
