#include "ui/conversation/conversation_qml.h"

#include <QQmlEngine>
#include <QUrl>
#include <QtQml>

#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/prose/code_block_model.h"
#include "ui/conversation/styled_text.h"

namespace varn::ui {

namespace {

constexpr const char* kModule = "Varn.Conversation";

// The views of each area, as qrc:/varn/conversation/<area>/<name>.qml.
constexpr const char* kProseViews[] = {"CodeBlockView"};

void registerTypes() {
  static const bool registered = [] {
    qRegisterMetaType<StyledText>();
    qmlRegisterType<StyledDocument>(kModule, 1, 0, "StyledDocument");
    qmlRegisterType<CodeBlockModel>(kModule, 1, 0, "CodeBlockModel");
    qmlRegisterUncreatableType<ConversationEnvironment>(kModule, 1, 0, "ConversationEnvironmentType",
                                                        "made by the composition root");
    for (const char* name : kProseViews) {
      qmlRegisterType(QUrl(QStringLiteral("qrc:/varn/conversation/prose/%1.qml").arg(QLatin1String(name))), kModule,
                      1, 0, name);
    }
    return true;
  }();
  (void)registered;
}

}  // namespace

void installConversationModule(QQmlEngine& engine, ConversationEnvironment& environment) {
  (void)engine;
  registerTypes();
  qmlRegisterSingletonInstance(kModule, 1, 0, "ConversationEnvironment", &environment);
}

}  // namespace varn::ui
