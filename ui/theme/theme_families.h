#pragma once
// The families ThemeObject hands to QML (Theme.palette, Theme.fonts,
// Theme.tokens.<Family>, Theme.spacing, Theme.controls, Theme.composer), each
// an object with one declared property per token, made from the lists the
// constants come from (theme_tokens.h, palette.h, typography.h). QML caches a
// declared property's index per class, so a read is an indexed call; a
// property map's dynamic properties are looked up by name on every read.
// QML caches a class's properties once for the process, the first time it
// reads one, with the value types registered then: QtQuick's (the colour, the
// font) must be, as any file that imports QtQuick has them. Private to
// ui/theme; main thread only.
//
// Numbers never change in use, but each has a setter and the family's
// `changed` signal, so that a test can move one and see the views follow.
// Colours and fonts are set anew, all at once, when the appearance or the text
// scale turns, and then `changed` is emitted once.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QVariant>

#include <optional>

#include "ui/theme/palette.h"
#include "ui/theme/theme_tokens.h"
#include "ui/theme/typography.h"

namespace varn::ui {

QColor asQColor(const Rgba& color);
// The font of a token at a text scale, as Theme.fonts and Theme.font() give it.
QFont themeFont(const FontToken& token, double textScale);

namespace theme_families {

// --- Theme.tokens ----------------------------------------------------------------

#define VARN_UI_NUMBER_PROPERTY(name, value)                                 \
  Q_PROPERTY(double name READ name WRITE set_##name NOTIFY changed)          \
 public:                                                                     \
  double name() const { return name##_; }                                    \
  void set_##name(double to) {                                               \
    if (to == name##_) return;                                               \
    name##_ = to;                                                            \
    Q_EMIT changed();                                                        \
  }                                                                          \
                                                                             \
 private:                                                                    \
  double name##_ = static_cast<double>(value);

#define VARN_UI_NUMBER_FAMILY(ns, qml, dotted, LIST)                         \
  class ns final : public QObject {                                          \
    Q_OBJECT                                                                 \
    LIST(VARN_UI_NUMBER_PROPERTY, VARN_UI_NUMBER_PROPERTY)                   \
   public:                                                                   \
    using QObject::QObject;                                                  \
   Q_SIGNALS:                                                                \
    void changed();                                                          \
  };
VARN_UI_THEME_FAMILIES(VARN_UI_NUMBER_FAMILY)
#undef VARN_UI_NUMBER_FAMILY
#undef VARN_UI_NUMBER_PROPERTY

// Every number family by its QML name.
class Tokens final : public QObject {
  Q_OBJECT
#define VARN_UI_FAMILY_PROPERTY(ns, qml, dotted, LIST) \
  Q_PROPERTY(QObject* qml READ qml CONSTANT)           \
 public:                                               \
  QObject* qml() const { return qml##_; }              \
                                                       \
 private:                                              \
  ns* qml##_ = new ns(const_cast<Tokens*>(this));
  VARN_UI_THEME_FAMILIES(VARN_UI_FAMILY_PROPERTY)
#undef VARN_UI_FAMILY_PROPERTY
 public:
  using QObject::QObject;
};

// --- Theme.palette -------------------------------------------------------------

// The colours picked by colour scheme rather than stored per appearance.
#define VARN_UI_SCHEME_PALETTE_TOKENS(X) \
  X(selectorChevron) X(subagentDetailInk) X(subagentSummaryInk) X(subagentCompletedName)

#define VARN_UI_COLOR_PROPERTY(name)                 \
  Q_PROPERTY(QColor name READ name NOTIFY changed)   \
 public:                                             \
  QColor name() const { return name##_; }            \
                                                     \
 private:                                            \
  QColor name##_;

class Palette final : public QObject {
  Q_OBJECT
  enum Index {
#define VARN_UI_PALETTE_INDEX(name) name##Index,
    VARN_UI_PALETTE_TOKENS(VARN_UI_PALETTE_INDEX)
    VARN_UI_SCHEME_PALETTE_TOKENS(VARN_UI_PALETTE_INDEX)
#undef VARN_UI_PALETTE_INDEX
    count
  };
#define VARN_UI_PALETTE_PROPERTY(name)               \
  Q_PROPERTY(QColor name READ name NOTIFY changed)   \
 public:                                             \
  QColor name() const { return colors_[name##Index]; }
  VARN_UI_PALETTE_TOKENS(VARN_UI_PALETTE_PROPERTY)
  VARN_UI_SCHEME_PALETTE_TOKENS(VARN_UI_PALETTE_PROPERTY)
#undef VARN_UI_PALETTE_PROPERTY
 public:
  using QObject::QObject;
  void refresh(bool dark);
  // The colour of a token by name, none for a name the palette lacks (C++
  // readers look colours up by name as often as QML does).
  std::optional<QColor> find(const QString& name) const;
 Q_SIGNALS:
  void changed();

 private:
  QColor colors_[count];
};

// --- Theme.controls ------------------------------------------------------------

// The palette roles the controls draw with: X(name, role).
#define VARN_UI_CONTROL_ROLES(X)                                                                      \
  X(window, Window) X(windowText, WindowText) X(base, Base) X(alternateBase, AlternateBase)           \
  X(text, Text) X(button, Button) X(buttonText, ButtonText) X(brightText, BrightText)                 \
  X(placeholderText, PlaceholderText) X(highlight, Highlight) X(highlightedText, HighlightedText)     \
  X(toolTipBase, ToolTipBase) X(toolTipText, ToolTipText) X(light, Light) X(midlight, Midlight)       \
  X(mid, Mid) X(dark, Dark) X(shadow, Shadow) X(link, Link)

class Controls final : public QObject {
  Q_OBJECT
#define VARN_UI_CONTROL_PROPERTY(name, role) VARN_UI_COLOR_PROPERTY(name)
  VARN_UI_CONTROL_ROLES(VARN_UI_CONTROL_PROPERTY)
#undef VARN_UI_CONTROL_PROPERTY
 public:
  using QObject::QObject;
  void refresh(const QPalette& palette);
 Q_SIGNALS:
  void changed();
};

// --- Theme.composer ------------------------------------------------------------

class Composer final : public QObject {
  Q_OBJECT
  VARN_UI_COLOR_PROPERTY(fullscreenDarkFill)
  VARN_UI_COLOR_PROPERTY(focusedDarkFill)
  // {stops: [{position, color}], start, end} with unit points (x, y)
  Q_PROPERTY(QVariant newThreadFocusedDarkFill READ newThreadFocusedDarkFill NOTIFY changed)
  Q_PROPERTY(QVariant newThreadFocusedDarkStroke READ newThreadFocusedDarkStroke NOTIFY changed)
 public:
  using QObject::QObject;
  QVariant newThreadFocusedDarkFill() const { return newThreadFocusedDarkFill_; }
  QVariant newThreadFocusedDarkStroke() const { return newThreadFocusedDarkStroke_; }
  void refresh(bool dark);
 Q_SIGNALS:
  void changed();

 private:
  QVariant newThreadFocusedDarkFill_;
  QVariant newThreadFocusedDarkStroke_;
};
#undef VARN_UI_COLOR_PROPERTY

// --- Theme.fonts ---------------------------------------------------------------

class Fonts final : public QObject {
  Q_OBJECT
  enum Index {
#define VARN_UI_FONT_INDEX(name, font) name##Index,
    VARN_UI_FONT_TOKENS(VARN_UI_FONT_INDEX)
#undef VARN_UI_FONT_INDEX
    count
  };
#define VARN_UI_FONT_PROPERTY(name, font)           \
  Q_PROPERTY(QFont name READ name NOTIFY changed)   \
 public:                                            \
  QFont name() const { return fonts_[name##Index]; }
  VARN_UI_FONT_TOKENS(VARN_UI_FONT_PROPERTY)
#undef VARN_UI_FONT_PROPERTY
 public:
  using QObject::QObject;
  // fontTable() in its order, at the scale.
  void refresh(double textScale);
 Q_SIGNALS:
  void changed();

 private:
  QFont fonts_[count];
};

// --- Theme.spacing -------------------------------------------------------------

// The spacing scale's fields by their QML names: X(name, field).
#define VARN_UI_SPACING_SCALE(X)                                                                      \
  X(turnGap, turnGap) X(intraTurn, intraTurn) X(block, block) X(inline, inlineGap) X(tight, tight)    \
  X(field, field) X(rowInset, rowInset) X(section, section) X(popoverInset, popoverInset)

class Spacing final : public QObject {
  Q_OBJECT
#define VARN_UI_SPACING_PROPERTY(name, field)                                     \
  Q_PROPERTY(double name READ field CONSTANT)                                     \
 public:                                                                          \
  double field() const { return tokens::varnSpacing.field; }
  VARN_UI_SPACING_SCALE(VARN_UI_SPACING_PROPERTY)
#undef VARN_UI_SPACING_PROPERTY
 public:
  using QObject::QObject;
};

}  // namespace theme_families
}  // namespace varn::ui
