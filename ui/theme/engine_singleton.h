#pragma once
// QML singletons whose object each engine is handed, registered once per
// process. A registration made for every engine (qmlRegisterSingletonInstance)
// adds a type to QML's process-wide registry each time, which keeps it for
// the process's life, and the name then stands for the latest engine's
// object in every engine; a program that makes an engine per screen would
// grow by every screen it opens.
//
//   registerEngineSingleton<ThemeObject>("Varn.Ui", "Theme");   // once
//   setEngineSingleton(engine, "Theme", &theme);                // per engine, before its QML loads
//
// The object stays its owner's (the engine never deletes it) and must
// outlive the engine's use of it; an engine handed none finds the singleton
// missing. Main thread.

#include <QByteArray>
#include <QJSEngine>
#include <QObject>
#include <QQmlEngine>
#include <QVariant>
#include <QtQml>

namespace varn::ui {

// The engine's property that holds its object of that singleton.
inline QByteArray engineSingletonProperty(const char* name) { return QByteArray("varn.singleton.") + name; }

inline void setEngineSingleton(QQmlEngine& engine, const char* name, QObject* object) {
  engine.setProperty(engineSingletonProperty(name).constData(), QVariant::fromValue(object));
}

template <class T>
void registerEngineSingleton(const char* module, const char* name) {
  qmlRegisterSingletonType<T>(module, 1, 0, name, [property = engineSingletonProperty(name)](QQmlEngine* engine, QJSEngine*) -> T* {
    T* object = qobject_cast<T*>(engine->property(property.constData()).value<QObject*>());
    if (object) QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership);
    return object;
  });
}

}  // namespace varn::ui
