#pragma once
// Hands the UI module to a QML engine: the `Theme` and `L10n` singletons, the glyph image
// provider over the resource bundle, the painted effect items and the shared
// QML components, all in the module "Varn.Ui" 1.0:
//   TolmGlyph, Glass, NavCircle, NavToolbarItem, ToastHost, SweepShimmerText, AmbientGlow,
//   PageStatusView, PageEdgeFade, OutlinePencilGlyph, SearchGlyph,
//   SidebarIcon, SidebarHomeIcon, MeasureColumn, ThemedItem, ShownWatch.
// Call once per engine, on the main thread, before loading QML that imports
// the module; the theme must outlive the engine.

#include <filesystem>

class QQmlEngine;

namespace varn::ui {

class ThemeObject;

// `bundle` is the resource bundle (empty: the glyphs draw nothing).
void installUiModule(QQmlEngine& engine, ThemeObject& theme, const std::filesystem::path& bundle);

// The views choose no files by platform or locale (there are no "+selector"
// folders), so their engine resolves URLs as written. A QQmlApplicationEngine
// installs a file selector as it first loads, which looks for such folders in
// the resources at every URL it resolves; every text edit resolves one as it
// completes, and a settled reply makes dozens of them at once. Call after the
// engine's first load.
void resolveUrlsAsWritten(QQmlEngine& engine);

}  // namespace varn::ui
