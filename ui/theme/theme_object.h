#pragma once
// The tokens handed to the views, once: one object that QML sees as the
// singleton `Theme` (module "Varn.Ui"). It holds the appearance in effect and
// the text scale, and exposes, as objects with a property per token
// (ui/theme/theme_families.h) that follow the appearance and the text scale:
//   Theme.palette.<token>        colours of ui/theme/palette.h
//   Theme.fonts.<token>          fonts of ui/theme/typography.h at the text scale
//   Theme.tokens.<Family>.<name> numbers of ui/theme/theme_tokens.h (family names
//                                without dots: Theme.tokens.MarkdownBlockTable)
//   Theme.spacing.<field>        the spacing scale of the environment
//   Theme.controls.<role>        the colours Qt Quick Controls draw with, by
//                                palette role (window, button, text, ...)
//   Theme.composer.<token>       the composer's own colours: fills as colours,
//                                gradients as {stops: [{position, color}],
//                                start, end} with unit points (x, y)
// and the glyph helpers of ui/theme/glyphs.h. Main thread only.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QVariantList>

#include <memory>
#include <optional>

namespace varn::ui {

namespace theme_families {
class Palette;
class Fonts;
class Tokens;
class Spacing;
class Controls;
class Composer;
}  // namespace theme_families

class ThemeObject : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY appearanceChanged)
  Q_PROPERTY(double textScale READ textScale WRITE setTextScale NOTIFY textScaleChanged)
  Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
  Q_PROPERTY(bool reduceTransparency READ reduceTransparency WRITE setReduceTransparency NOTIFY
                 reduceTransparencyChanged)
  Q_PROPERTY(QObject* palette READ palette CONSTANT)
  Q_PROPERTY(QObject* fonts READ fonts CONSTANT)
  Q_PROPERTY(QObject* tokens READ tokens CONSTANT)
  Q_PROPERTY(QObject* spacing READ spacing CONSTANT)
  Q_PROPERTY(QObject* controls READ controls CONSTANT)
  Q_PROPERTY(QObject* composer READ composer CONSTANT)
  Q_PROPERTY(QColor windowBackground READ windowBackground NOTIFY appearanceChanged)
  Q_PROPERTY(QColor glassFill READ glassFill NOTIFY appearanceChanged)
  Q_PROPERTY(QColor primaryText READ primaryText NOTIFY appearanceChanged)
  Q_PROPERTY(QColor secondaryText READ secondaryText NOTIFY appearanceChanged)
  Q_PROPERTY(QColor mutedText READ mutedText NOTIFY appearanceChanged)
  Q_PROPERTY(QColor green READ green NOTIFY appearanceChanged)
  Q_PROPERTY(QColor orange READ orange NOTIFY appearanceChanged)
  Q_PROPERTY(QColor red READ red NOTIFY appearanceChanged)
  Q_PROPERTY(QColor gray READ gray NOTIFY appearanceChanged)
  Q_PROPERTY(QColor separator READ separator NOTIFY appearanceChanged)
  Q_PROPERTY(QString skillIcon READ skillIcon CONSTANT)

 public:
  explicit ThemeObject(QObject* parent = nullptr);
  ~ThemeObject() override;

  bool dark() const { return dark_; }
  void setDark(bool dark);
  double textScale() const { return textScale_; }
  void setTextScale(double scale);
  bool reduceMotion() const;
  // The platform's setting and the capture override (none: the platform decides).
  void setPlatformReduceMotion(bool reduce);
  void setReduceMotionOverride(std::optional<bool> reduce);
  bool reduceTransparency() const { return reduceTransparency_; }
  void setReduceTransparency(bool reduce);

  QObject* palette() const;
  QObject* fonts() const;
  QObject* tokens() const;
  QObject* spacing() const;
  QObject* controls() const;
  QObject* composer() const;
  // The selection colour of the controls (Theme.controls.highlight).
  QColor highlight() const;
  // The palette of the controls in the appearance in effect: window, text and
  // accent of the design, buttons and fields white in the light appearance
  // and dark grey in the dark one, the shades between derived from the button
  // as Qt derives them. ui/theme/qml/ThemedItem.qml hands it to the controls.
  QPalette controlPalette() const;

  QColor windowBackground() const;
  QColor glassFill() const;
  QColor primaryText() const;
  QColor secondaryText() const;
  QColor mutedText() const;  // the primary colour at 75 % opacity
  QColor green() const;
  QColor orange() const;
  QColor red() const;
  QColor gray() const;
  QColor separator() const;
  QString skillIcon() const;

  // The colour of a palette token now, or transparent for an unknown name.
  Q_INVOKABLE QColor color(const QString& token) const;
  // The image source of a glyph name in a colour ("" when the name has no image).
  Q_INVOKABLE QString glyphSource(const QString& name, const QColor& color) const;
  // 0 asset, 1 tiled symbol, 2 symbol (ui/theme/glyphs.h).
  Q_INVOKABLE int glyphKind(const QString& name) const;
  // The side of an asset glyph: `size` when not negative, else the default.
  Q_INVOKABLE double glyphSide(double size) const;
  Q_INVOKABLE QFont font(const QString& token) const;
  // The three stops of the page edge fade (0 top, 1 bottom) in the scheme in
  // effect: {location, opacity} maps.
  Q_INVOKABLE QVariantList pageEdgeFadeStops(int edge) const;

 Q_SIGNALS:
  void appearanceChanged();
  void textScaleChanged();
  void reduceMotionChanged();
  void reduceTransparencyChanged();

 private:
  void refreshPalette();
  void refreshFonts();

  bool dark_ = false;
  double textScale_ = 1;
  bool platformReduceMotion_ = false;
  std::optional<bool> reduceMotionOverride_;
  bool reduceTransparency_ = false;
  theme_families::Palette* palette_;
  theme_families::Fonts* fonts_;
  theme_families::Tokens* tokens_;
  theme_families::Spacing* spacing_;
  theme_families::Controls* controls_;
  theme_families::Composer* composer_;
};

}  // namespace varn::ui
