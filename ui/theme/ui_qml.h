#pragma once
// Hands the UI module to a QML engine: the `Theme` and `L10n` singletons, the glyph image
// provider over the resource bundle, the painted effect items and the shared
// QML components, all in the module "Varn.Ui" 1.0:
//   TolmGlyph, Glass, NavCircle, NavToolbarItem, ToastHost, SweepShimmerText, AmbientGlow,
//   PageStatusView, PageEdgeFade, OutlinePencilGlyph, SearchGlyph,
//   SidebarIcon, SidebarHomeIcon, MeasureColumn, ThemedItem.
// Call once per engine, on the main thread, before loading QML that imports
// the module; the theme must outlive the engine.

#include <filesystem>

class QQmlEngine;

namespace varn::ui {

class ThemeObject;

// `bundle` is the resource bundle (empty: the glyphs draw nothing).
void installUiModule(QQmlEngine& engine, ThemeObject& theme, const std::filesystem::path& bundle);

}  // namespace varn::ui
