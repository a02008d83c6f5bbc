#pragma once
// The UI observation that the automation channel writes for
// `dumpUIObservation`: how the UI stands at one moment. The window (size,
// scale, orientation, safe area, size classes, text size, appearance,
// accessibility settings, keyboard), the surfaces on screen (frame, insets,
// visibility, hit-testing, content flags, element count, subviews) and the
// theme (appearance, design tokens and what each resolves to). The
// build and route records here are also the motion trace's.
//
// JSON follows the channel's document rules (observability/automation/
// semantic_action.h). Units and vocabularies (lengths, `dynamicType`,
// `verticalBarEdge`, surface ids, subview roles, token paths, colour texts)
// are the host's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "observability/automation/semantic_state.h"
#include "support/date.h"
#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_hooks.h"

namespace varn::observability {

VARN_ENUM(UIObservationOrientation, portrait, portraitUpsideDown, landscapeLeft, landscapeRight)
VARN_ENUM(UIObservationSizeClass, compact, regular, unspecified)
VARN_ENUM(UIObservationAppearance, light, dark)

// A rectangle; `maxX` and `maxY` are never written.
struct UIObservationFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double maxX() const { return x + width; }
  double maxY() const { return y + height; }

  friend bool operator==(const UIObservationFrame&, const UIObservationFrame&) = default;
  template <class S = UIObservationFrame>
  static auto jsonFields() {
    return support::FieldTable{support::field("x", &S::x), support::field("y", &S::y),
                               support::field("width", &S::width), support::field("height", &S::height)};
  }
};

// The two vertical insets come first.
struct UIObservationInsets {
  double top = 0;
  double bottom = 0;
  double leading = 0;
  double trailing = 0;

  friend bool operator==(const UIObservationInsets&, const UIObservationInsets&) = default;
  template <class S = UIObservationInsets>
  static auto jsonFields() {
    return support::FieldTable{support::field("top", &S::top), support::field("bottom", &S::bottom),
                               support::field("leading", &S::leading), support::field("trailing", &S::trailing)};
  }
};

struct UIObservationWindow {
  struct Keyboard {
    bool visible = false;
    double occludedHeight = 0;  // the height of the window the keyboard covers
    friend bool operator==(const Keyboard&, const Keyboard&) = default;
    template <class S = Keyboard>
    static auto jsonFields() {
      return support::FieldTable{support::field("visible", &S::visible),
                                 support::field("occludedHeight", &S::occludedHeight)};
    }
  };

  double width = 0;
  double height = 0;
  double scale = 0;
  UIObservationOrientation orientation = UIObservationOrientation::portrait;
  UIObservationInsets safeAreaInsets{};
  UIObservationSizeClass horizontalSizeClass = UIObservationSizeClass::unspecified;
  UIObservationSizeClass verticalSizeClass = UIObservationSizeClass::unspecified;
  std::string dynamicType{};
  UIObservationAppearance appearance = UIObservationAppearance::light;
  bool reduceMotion = false;
  bool reduceTransparency = false;
  std::optional<bool> boldText{};
  std::optional<bool> increaseContrast{};
  std::optional<bool> differentiateWithoutColor{};
  std::optional<std::string> verticalBarEdge{};
  std::optional<Keyboard> keyboard{};

  friend bool operator==(const UIObservationWindow&, const UIObservationWindow&) = default;
  template <class S = UIObservationWindow>
  static auto jsonFields() {
    return support::FieldTable{support::field("width", &S::width),
                               support::field("height", &S::height),
                               support::field("scale", &S::scale),
                               support::field("orientation", &S::orientation),
                               support::field("safeAreaInsets", &S::safeAreaInsets),
                               support::field("horizontalSizeClass", &S::horizontalSizeClass),
                               support::field("verticalSizeClass", &S::verticalSizeClass),
                               support::field("dynamicType", &S::dynamicType),
                               support::field("appearance", &S::appearance),
                               support::field("reduceMotion", &S::reduceMotion),
                               support::field("reduceTransparency", &S::reduceTransparency),
                               support::field("boldText", &S::boldText),
                               support::field("increaseContrast", &S::increaseContrast),
                               support::field("differentiateWithoutColor", &S::differentiateWithoutColor),
                               support::field("verticalBarEdge", &S::verticalBarEdge),
                               support::field("keyboard", &S::keyboard)};
  }
};

// One surface on screen, under the id the host gives it.
struct UIObservationSurface {
  // Role and index together name a subview within its surface.
  struct Subview {
    std::string role{};
    UIObservationFrame frame{};
    std::optional<std::int64_t> index{};
    friend bool operator==(const Subview&, const Subview&) = default;
    template <class S = Subview>
    static auto jsonFields() {
      return support::FieldTable{support::field("role", &S::role), support::field("frame", &S::frame),
                                 support::field("index", &S::index)};
    }
  };

  std::string id{};
  UIObservationFrame frame{};
  UIObservationInsets safeAreaInsets{};
  bool visible = false;
  bool hittable = false;
  std::optional<UIObservationAppearance> appearance{};
  std::optional<bool> hasContent{};
  std::optional<bool> hasMaterialBackground{};
  std::optional<std::int64_t> visibleElementCount{};
  std::optional<std::vector<Subview>> subviews{};  // absent and empty differ

  friend bool operator==(const UIObservationSurface&, const UIObservationSurface&) = default;
  template <class S = UIObservationSurface>
  static auto jsonFields() {
    return support::FieldTable{support::field("id", &S::id),
                               support::field("frame", &S::frame),
                               support::field("safeAreaInsets", &S::safeAreaInsets),
                               support::field("visible", &S::visible),
                               support::field("hittable", &S::hittable),
                               support::field("appearance", &S::appearance),
                               support::field("hasContent", &S::hasContent),
                               support::field("hasMaterialBackground", &S::hasMaterialBackground),
                               support::field("visibleElementCount", &S::visibleElementCount),
                               support::field("subviews", &S::subviews)};
  }
};

struct UIObservationTheme {
  enum class TokenKind { color, length };
  VARN_ENUM_NAMES_IN_CLASS(TokenKind, color, length)

  // A token's resolved value: a colour's text or a length's number. On its
  // own it is written as {"value": ...}, and read from an object that also
  // holds the "kind" that picks its case.
  struct TokenValue {
    std::variant<std::string, double> payload{};

    static TokenValue color(std::string text) { return {std::move(text)}; }
    static TokenValue length(double value) { return {value}; }

    TokenKind kind() const { return std::holds_alternative<double>(payload) ? TokenKind::length : TokenKind::color; }
    friend bool operator==(const TokenValue&, const TokenValue&) = default;
  };

  // One design token; its value is written flat beside its kind, a string for
  // a colour and a number for a length. The decoder takes the value's case
  // from "kind"; the encoder writes both as they are held.
  struct Token {
    std::string path{};
    TokenKind kind = TokenKind::color;
    TokenValue value{};
    friend bool operator==(const Token&, const Token&) = default;
  };

  UIObservationAppearance appearance = UIObservationAppearance::light;
  std::vector<Token> tokens{};  // in the producer's order

  friend bool operator==(const UIObservationTheme&, const UIObservationTheme&) = default;
  template <class S = UIObservationTheme>
  static auto jsonFields() {
    return support::FieldTable{support::field("appearance", &S::appearance), support::field("tokens", &S::tokens)};
  }
};

VARN_DECLARE_JSON(UIObservationTheme::TokenValue)
VARN_DECLARE_JSON(UIObservationTheme::Token)

struct UIObservationSnapshot {
  static constexpr std::string_view schemaValue = "varn.ui-observation/v1";

  // The same build record as the semantic state's.
  using BuildInfo = SemanticState::BuildInfo;
  struct Route {
    SemanticRoutePage page = SemanticRoutePage::home;
    friend bool operator==(const Route&, const Route&) = default;
    template <class S = Route>
    static auto jsonFields() {
      return support::FieldTable{support::field("page", &S::page)};
    }
  };

  std::string schema{schemaValue};  // kept as read
  support::Date capturedAt{};
  BuildInfo build{};
  Route route{};
  UIObservationWindow window{};
  std::vector<UIObservationSurface> surfaces{};  // in the producer's order (the recorder's: by id)
  UIObservationTheme theme{};

  friend bool operator==(const UIObservationSnapshot&, const UIObservationSnapshot&) = default;
  template <class S = UIObservationSnapshot>
  static auto jsonFields() {
    return support::FieldTable{support::field("schema", &S::schema),
                               support::field("capturedAt", &S::capturedAt),
                               support::field("build", &S::build),
                               support::field("route", &S::route),
                               support::field("window", &S::window),
                               support::field("surfaces", &S::surfaces),
                               support::field("theme", &S::theme)};
  }

  // Throws `Error(JsonWriteError)` for a number that is not finite (or a date
  // outside the text form's range); then nothing is written.
  std::string wireJSON() const;
  static UIObservationSnapshot fromWireJSON(std::string_view text);
};

VARN_DECLARE_JSON(UIObservationSnapshot)

}  // namespace varn::observability
