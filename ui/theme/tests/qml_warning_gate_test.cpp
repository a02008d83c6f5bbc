// The QML warning gate: which of Qt's log messages came from QML, and what
// a real engine's binding loops, console lines and script errors leave in
// it (and a C++ warning does not).
#include <gtest/gtest.h>

#include <QByteArray>
#include <QObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

#include "ui/theme/testing/qml_warning_gate.h"
#include "ui/theme/tests/qt_test_app.h"

namespace qml_warning_gate_test {

using varn::ui::testing::fromQml;
using varn::ui::testing::QmlWarningGate;

TEST(QmlWarningGate, TellsWhatCameFromQml) {
  struct Case {
    QtMsgType type;
    const char* category;
    const char* file;
    const char* message;
    bool fromQml;
  };
  const Case cases[] = {
      // console.warn and console.error, by the script's file
      {QtWarningMsg, "qml", "qrc:/varn/A.qml", "hi", true},
      {QtCriticalMsg, "js", "", "failed", true},
      // the engine's and Qt Quick's own categories
      {QtWarningMsg, "qt.qml.typeresolution", "", "a type", true},
      {QtWarningMsg, "qt.quick.dirty", "", "an item", true},
      // the engine's warnings in the default category: by file, by text
      {QtWarningMsg, "default", "qrc:/varn/composer/QueueDrawer.qml", "anything", true},
      {QtWarningMsg, "default", "",
       "qrc:/varn/composer/QueueDrawer.qml:22:5: QML QueueDrawer: Binding loop detected for property \"height\"", true},
      {QtWarningMsg, "default", "", "<Unknown File>: QML Item: Binding loop detected for property \"width\"", true},
      {QtWarningMsg, "", "", "Binding loop detected for property \"x\"", true},
      {QtFatalMsg, "default", "qrc:/varn/B.qml", "qrc:/varn/B.qml:3: TypeError", true},
      // what is no warning, or not the QML's
      {QtDebugMsg, "qml", "qrc:/varn/A.qml", "console.log", false},
      {QtInfoMsg, "qml", "qrc:/varn/A.qml", "console.info", false},
      {QtWarningMsg, "qt.qpa.xcb", "", "QXcbConnection: XCB error", false},
      {QtWarningMsg, "qt.scenegraph.general", "", "a texture", false},
      {QtWarningMsg, "default", "session/store.cpp", "the store is locked", false},
      {QtCriticalMsg, "varn.store", "qrc:/varn/A.qml", "QML in another category", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fromQml(c.type, c.category, c.file, QString::fromUtf8(c.message)), c.fromQml)
        << c.category << " " << c.file << " " << c.message;
  }
}

// The binding loops of a bindable property (an Item's height) and of a
// plain one, a script's error, console.warn and console.error are heard,
// each with its line; a C++ warning of the default category is not.
TEST(QmlWarningGate, HearsTheEnginesLines) {
  varn::ui::testing::guiApp();
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(QByteArrayLiteral("import QtQuick\n"
                                      "Item {\n"
                                      "    property real a: 1\n"
                                      "    height: a + 1\n"
                                      "    onHeightChanged: a = height\n"
                                      "    property real b: c + 1\n"
                                      "    property real c: b + 1\n"
                                      "    function poke() {\n"
                                      "        a = 5\n"
                                      "        console.warn('warned')\n"
                                      "        console.error('erred')\n"
                                      "        return missing.x\n"
                                      "    }\n"
                                      "}\n"),
                    QUrl(QStringLiteral("qrc:/gate/Looping.qml")));
  const std::unique_ptr<QObject> made(component.create());
  ASSERT_NE(made, nullptr) << component.errorString().toStdString();
  QMetaObject::invokeMethod(made.get(), "poke");
  qWarning("a warning of the program's own");

  const QStringList heard = QmlWarningGate::take();  // heard on purpose: the case passes
  const auto said = [&](const char* text) {
    return heard.filter(QString::fromUtf8(text)).size();
  };
  EXPECT_GE(said("Looping.qml:4:5: QML Looping: Binding loop detected for property \"height\""), 1);
  EXPECT_GE(said("Binding loop detected for property \"b\""), 1);
  EXPECT_EQ(said("ReferenceError: missing is not defined"), 1);
  EXPECT_EQ(said("warned"), 1);
  EXPECT_EQ(said("erred"), 1);
  EXPECT_EQ(said("of the program's own"), 0) << heard.join(QLatin1Char('\n')).toStdString();
  EXPECT_TRUE(QmlWarningGate::heard().isEmpty());
}

}  // namespace qml_warning_gate_test
