#pragma once
// Hands the conversation views to a QML engine, in the module
// "Varn.Conversation" 1.0: the environment singleton `ConversationEnvironment`,
// the view models and document fillers the QML draws from, and the views
// themselves. Install the UI module (ui/theme/ui_qml.h) first; call once per
// engine, on the main thread; the environment must outlive the engine.

class QQmlEngine;

namespace varn::ui {

class ConversationEnvironment;

void installConversationModule(QQmlEngine& engine, ConversationEnvironment& environment);

}  // namespace varn::ui
