#include "ui/conversation/conversation_qml.h"

#include <QQmlEngine>
#include <QUrl>
#include <QtQml>

#include <span>

#include "ui/conversation/cards/card_rules_object.h"
#include "ui/conversation/cards/drawn_glyph_item.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/conversation_style.h"
#include "ui/conversation/prose/code_block_model.h"
#include "ui/conversation/styled_text.h"

namespace varn::ui {

namespace {

constexpr const char* kModule = "Varn.Conversation";

// The views of each area, as qrc:/varn/conversation/<area>/<name>.qml.
constexpr const char* kProseViews[] = {"CodeBlockView"};
constexpr const char* kDiffViews[] = {"DiffChip", "DiffCounts", "DiffHunkView", "DiffRawText", "DiffView", "DiffViewerFileCard", "DiffViewerFileContent", "DiffViewerSheet", "SegmentButton", "TurnChangesCard", "WorkspaceFileList", "WorkspaceFilePreview"};
constexpr const char* kCardViews[] = {"BusyIndicatorDots", "FreeformQuestionHeading", "NeedsYouCardQueue", "PagerButton", "PermissionActionButton", "PermissionCard", "PermissionDock", "PermissionQuestionCard", "PlanActionButton", "PlanCard", "PlanExecuteSheet", "PlanReader", "QuestionRecordCard", "ScrollUserIntent"};

void registerArea(const char* area, std::span<const char* const> names) {
  for (const char* name : names) {
    qmlRegisterType(QUrl(QStringLiteral("qrc:/varn/conversation/%1/%2.qml").arg(QLatin1String(area), QLatin1String(name))),
                    kModule, 1, 0, name);
  }
}

void registerTypes() {
  static const bool registered = [] {
    qRegisterMetaType<StyledText>();
    qmlRegisterType<StyledDocument>(kModule, 1, 0, "StyledDocument");
    qmlRegisterType<CodeBlockModel>(kModule, 1, 0, "CodeBlockModel");
    qmlRegisterType<conversation::DrawnGlyphItem>(kModule, 1, 0, "DrawnGlyphItem");
    registerArea("diff", kDiffViews);
    registerArea("cards", kCardViews);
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
  registerTypes();
  qmlRegisterSingletonInstance(kModule, 1, 0, "ConversationEnvironment", &environment);
  // The engine owns the cards' style (over the environment's theme) and rules.
  qmlRegisterSingletonInstance(kModule, 1, 0, "ConversationStyle",
                               new conversation::ConversationStyle(environment.theme(), &engine));
  qmlRegisterSingletonInstance(kModule, 1, 0, "CardRules", new conversation::CardRulesObject(&engine));
}

}  // namespace varn::ui
