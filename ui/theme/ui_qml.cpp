/*
 * Registers the module's C++ and QML types once per process, then gives each engine its own
 * bindings: the caller's theme, the shared localisation object, the application's keyboard focus
 * and a glyph image provider. Registration comes first within an install, so the names exist
 * before the singleton objects are set for them.
 */
#include "ui/theme/ui_qml.h"

#include <QQmlEngine>
#include <QUrl>
#include <QtQml>

#include "ui/theme/engine_singleton.h"
#include "ui/theme/glyph_item.h"
#include "ui/theme/keyboard_focus.h"
#include "ui/theme/l10n_object.h"
#include "ui/theme/marked_text.h"
#include "ui/theme/painted_items.h"
#include "ui/theme/shown_watch.h"
#include "ui/theme/theme_object.h"
#include "ui/theme/toast_presenter.h"

namespace varn::ui {

namespace {
constexpr const char* kModule = "Varn.Ui";

void registerTypes() {
  // The initialiser of a function static runs once, so installing into a second engine registers
  // nothing again.
  static const bool registered = [] {
    qmlRegisterType<AmbientGlowItem>(kModule, 1, 0, "AmbientGlowItem");
    qmlRegisterType<SweepTextItem>(kModule, 1, 0, "SweepTextItem");
    qmlRegisterType<OutlinePencilItem>(kModule, 1, 0, "OutlinePencilItem");
    qmlRegisterType<SearchGlyphItem>(kModule, 1, 0, "SearchGlyphItem");
    qmlRegisterType<TolmGlyphItem>(kModule, 1, 0, "TolmGlyph");
    qmlRegisterType<MarkedTextItem>(kModule, 1, 0, "MarkedTextItem");
    qmlRegisterType<ShownWatch>(kModule, 1, 0, "ShownWatch");
    qmlRegisterType<FocusRingFrame>(kModule, 1, 0, "FocusRingFrame");
    qmlRegisterUncreatableType<KeyPress>(kModule, 1, 0, "KeyPress", "attached to the item it presses");
    qmlRegisterUncreatableType<TabOrder>(kModule, 1, 0, "TabOrder", "attached to the list whose rows it orders");
    qmlRegisterUncreatableType<ToastPresenter>(kModule, 1, 0, "ToastPresenter", "made by the window");
    registerEngineSingleton<ThemeObject>(kModule, "Theme");
    registerEngineSingleton<L10nObject>(kModule, "L10n");
    registerEngineSingleton<KeyboardFocus>(kModule, "KeyboardFocus");
    for (const char* name : {"Glass", "NavCircle", "NavToolbarItem", "ToastHost", "SweepShimmerText", "AmbientGlow",
                             "PageStatusView", "PageEdgeFade", "OutlinePencilGlyph", "SearchGlyph", "SidebarIcon",
                             "SidebarHomeIcon", "MeasureColumn", "MarkedText", "ThemedItem", "PlainControlText",
                             "PlainToolTip", "BusySpinner", "MinimumHitArea", "FocusRing"}) {
      // The name serves as both type and file: "Glass" is loaded from qrc:/varn/ui/Glass.qml, so a
      // new entry needs a resource of the same name.
      qmlRegisterType(QUrl(QStringLiteral("qrc:/varn/ui/%1.qml").arg(QLatin1String(name))), kModule, 1, 0, name);
    }
    return true;
  }();
  (void)registered;
}
}  // namespace

void installUiModule(QQmlEngine& engine, ThemeObject& theme, const std::filesystem::path& bundle) {
  registerTypes();
  setEngineSingleton(engine, "Theme", &theme);
  // Built at the first install and shared by the engines installed after it.
  static L10nObject l10n;
  setEngineSingleton(engine, "L10n", &l10n);
  setEngineSingleton(engine, "KeyboardFocus", &KeyboardFocus::application());
  // The engine takes ownership of the provider, so nothing here deletes it.
  engine.addImageProvider(QStringLiteral("glyph"), new GlyphImageProvider(bundle));
}

void resolveUrlsAsWritten(QQmlEngine& engine) {
  // `urlInterceptors` returns a list by value, so removing while looping does not disturb the
  // loop. This drops each interceptor the engine has, not just a file selector.
  for (QQmlAbstractUrlInterceptor* interceptor : engine.urlInterceptors()) engine.removeUrlInterceptor(interceptor);
}

}  // namespace varn::ui
