/*
 * Makes the conversation views usable from a QML engine in two steps with different lifetimes.
 * Type registrations belong to the whole process and run once, while the singleton objects are set
 * anew for each engine. installConversationModule runs registerTypes first, then fills by name the
 * singleton slots that registerTypes declared. The two lists of singleton names must therefore
 * stay in step: a name added to one needs its partner in the other. View files are found by
 * listing the resource folders, so a new QML file in a listed area needs no line here.
 */
#include "ui/conversation/conversation_qml.h"

#include <QDir>
#include <QFileInfo>
#include <QQmlEngine>
#include <QUrl>
#include <QtQml>

#include <deque>

#include "ui/conversation/cards/card_rules_object.h"
#include "ui/theme/engine_singleton.h"
#include "ui/conversation/composer/composer_surface_item.h"
#include "ui/conversation/composer/composer_waveform_item.h"
#include "ui/conversation/composer/entry_key_hold.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/conversation_style.h"
#include "ui/conversation/decoded_image.h"
#include "ui/conversation/diff/deferred_cache_buffer.h"
#include "ui/conversation/diff/diff_code_row_item.h"
#include "ui/conversation/drawn_glyph_item.h"
#include "ui/conversation/conversation_qml_glyphs.h"
#include "ui/conversation/quick_accessible.h"
#include "ui/conversation/shown_marks.h"
#include "ui/conversation/lazy_column.h"
#include "ui/conversation/home/running_ring_item.h"
#include "ui/conversation/lazy_rows.h"
#include "ui/conversation/message/message_row_model.h"
#include "ui/conversation/message/message_rules_object.h"
#include "ui/conversation/new-thread/provider_skeleton_item.h"
#include "ui/conversation/home/home_rules_object.h"
#include "ui/conversation/home/overview_list_model.h"
#include "ui/conversation/prose/agent_markdown_blocks_model.h"
#include "ui/conversation/prose/code_block_body.h"
#include "ui/conversation/prose/code_block_frame.h"
#include "ui/conversation/prose/code_block_header.h"
#include "ui/conversation/prose/code_block_model.h"
#include "ui/conversation/prose/code_lang_icon.h"
#include "ui/conversation/prose/markdown_block_row.h"
#include "ui/conversation/prose/markdown_table_cell.h"
#include "ui/conversation/prose/inline_annotation_model.h"
#include "ui/conversation/prose/markdown_table_layout.h"
#include "ui/conversation/prose/markdown_table_model.h"
#include "ui/conversation/prose/markdown_table_rest_model.h"
#include "ui/conversation/prose/markdown_table_view.h"
#include "ui/conversation/prose/markdown_text_view_model.h"
#include "ui/conversation/prose/prose_link_stops.h"
#include "ui/conversation/prose/streaming_fade_document.h"
#include "ui/conversation/prose/prose_label_setup.h"
#include "ui/conversation/prose/prose_segment_models.h"
#include "ui/conversation/prose/text_edit_painter.h"
#include "ui/conversation/styled_text.h"
#include "ui/conversation/dip_sweep_text_item.h"
#include "ui/conversation/timeline/timeline_keys_object.h"
#include "ui/theme/resource_bundle.h"

namespace varn::ui {

namespace {

constexpr const char* kModule = "Varn.Conversation";

// Every view of an area, as the QML type of its file's name: the files of
// qrc:/varn/conversation/<area>/ (the resource list in CMakeLists.txt is the
// one list of them; a test holds it to the folders).
void registerArea(const char* area) {
  // The same folder is written in two ways: QDir reads resources under ":/", while the type's URL
  // below needs the "qrc:/" scheme.
  const QString folder = QStringLiteral(":/varn/conversation/%1").arg(QLatin1String(area));
  const QStringList files = QDir(folder).entryList({QStringLiteral("*.qml")}, QDir::Files, QDir::Name);
  // An empty listing means a misspelt area or resources that were not linked in. Without
  // assertions the loop then registers nothing, and the gap shows only when some QML names one of
  // the views.
  Q_ASSERT(!files.isEmpty());
  // Static and shared by the calls for all areas, so the bytes last until the process ends. A
  // deque also leaves its earlier elements in place as it grows.
  static std::deque<QByteArray> names;  // the registry keeps the pointers
  for (const QString& file : files) {
    // The type name is the file name without its last suffix: "Example.qml" in "shared" becomes
    // the type Example. The area is not part of the name, so a file name must be unique across all
    // areas and must not equal a C++ type registered in this module.
    const QByteArray& name = names.emplace_back(QFileInfo(file).completeBaseName().toUtf8());
    qmlRegisterType(QUrl(QStringLiteral("qrc:/varn/conversation/%1/%2").arg(QLatin1String(area), file)), kModule, 1, 0,
                    name.constData());
  }
}

// Registers everything the module offers, once per process. The work sits in the initialiser of a
// function-local static, so the first call runs it and later calls, such as for a second engine,
// pass straight through.
void registerTypes() {
  static const bool registered = [] {
    // A value type, not an element QML can create: this makes it known to the meta-object system,
    // so that properties and variants can carry it.
    qRegisterMetaType<StyledText>();
    qmlRegisterType<StyledDocument>(kModule, 1, 0, "StyledDocument");
    qmlRegisterType<conversation::MarkedDocument>(kModule, 1, 0, "MarkedDocument");
    qmlRegisterType<conversation::PiledDocument>(kModule, 1, 0, "PiledDocument");
    qmlRegisterType<conversation::ProseLinks>(kModule, 1, 0, "ProseLinks");
    qmlRegisterType<conversation::TextEditPainter>(kModule, 1, 0, "TextEditPainter");
    qmlRegisterType<conversation::ProseLabelSetup>(kModule, 1, 0, "ProseLabelSetup");
    qmlRegisterType<conversation::ProseLabelShared>(kModule, 1, 0, "ProseLabelShared");
    qmlRegisterType<LazyColumn>(kModule, 1, 0, "LazyColumn");
    qmlRegisterType<MarkdownTableRestModel>(kModule, 1, 0, "MarkdownTableRestModel");
    qmlRegisterType<CodeBlockModel>(kModule, 1, 0, "CodeBlockModel");
    qmlRegisterType<conversation::CodeBlockBody>(kModule, 1, 0, "CodeBlockBody");
    qmlRegisterType<conversation::CodeBlockFrame>(kModule, 1, 0, "CodeBlockFrame");
    qmlRegisterType<conversation::CodeBlockHeader>(kModule, 1, 0, "CodeBlockHeader");
    // The glyph table is handed over before the item's type is registered, so no QML can create a
    // DrawnGlyphItem that has no table yet. The table is a static array, so the span stays valid
    // for the whole process.
    conversation::DrawnGlyphItem::drawFrom(conversation::conversationGlyphs());
    qmlRegisterType<conversation::DrawnGlyphItem>(kModule, 1, 0, "DrawnGlyphItem");
    qmlRegisterType<conversation::DecodedImageItem>(kModule, 1, 0, "DecodedImageItem");
    qmlRegisterType<conversation::LazyRows>(kModule, 1, 0, "LazyRows");
    qmlRegisterType<conversation::DipSweepTextItem>(kModule, 1, 0, "DipSweepTextItem");
    qmlRegisterType<conversation::EntryKeyHold>(kModule, 1, 0, "EntryKeyHold");
    qmlRegisterType<conversation::ComposerSurfaceItem>(kModule, 1, 0, "ComposerSurfaceItem");
    qmlRegisterType<conversation::ComposerWaveformItem>(kModule, 1, 0, "ComposerWaveformItem");
    // The QML name leaves out the class's "Item" suffix; QML files must use the name in the
    // string, not the class name.
    qmlRegisterType<conversation::DiffCodeRowItem>(kModule, 1, 0, "DiffCodeRow");
    // Diff rows, painted prose labels and code bodies describe themselves
    // as a technology comes on.
    AccessibleDescriber::followAccessibility();
    qmlRegisterType<conversation::DiffCodeRowStyle>(kModule, 1, 0, "DiffCodeRowStyle");
    qmlRegisterType<conversation::DeferredCacheBuffer>(kModule, 1, 0, "DeferredCacheBuffer");
    // Registering a file by URL does not load it. Views of these areas may therefore use types
    // that are registered further down, as long as registerTypes has finished before the engine
    // loads them.
    registerArea("shared");
    registerArea("diff");
    registerArea("cards");
    registerArea("message");
    registerArea("composer");
    registerArea("new-thread");
    registerArea("home");
    qmlRegisterType<conversation::RunningRingItem>(kModule, 1, 0, "RunningRingItem");
    qmlRegisterType<conversation::ProviderSkeletonItem>(kModule, 1, 0, "ProviderSkeletonItem");
    // Uncreatable types can be named in QML, for instance as a property's type, but not
    // instantiated there. The string is the error the engine reports when QML tries.
    qmlRegisterUncreatableType<conversation::OverviewListModel>(kModule, 1, 0, "OverviewListModel",
                                                                "made by the home screen's owner");
    registerArea("prose");
    registerArea("timeline");
    qmlRegisterType<AgentMarkdownBlocksModel>(kModule, 1, 0, "AgentMarkdownBlocksModel");
    qmlRegisterType<MarkdownBlockRow>(kModule, 1, 0, "MarkdownBlockRow");
    qmlRegisterType<MarkdownBlockViews>(kModule, 1, 0, "MarkdownBlockViews");
    qmlRegisterType<MarkdownTableModel>(kModule, 1, 0, "MarkdownTableModel");
    qmlRegisterType<InlineAnnotationModel>(kModule, 1, 0, "InlineAnnotationModel");
    qmlRegisterType<MarkdownTableLayout>(kModule, 1, 0, "MarkdownTableLayout");
    // Another name that differs from its class: QML writes ContentSizedMarkdownTable for a
    // MarkdownTableView.
    qmlRegisterType<MarkdownTableView>(kModule, 1, 0, "ContentSizedMarkdownTable");
    qmlRegisterType<MarkdownTextViewModel>(kModule, 1, 0, "MarkdownTextViewModel");
    qmlRegisterType<StreamingFadeDocument>(kModule, 1, 0, "StreamingFadeDocument");
    qmlRegisterUncreatableType<conversation::MessageRowModel>(kModule, 1, 0, "MessageRowModel",
                                                             QStringLiteral("made by the timeline"));
    qmlRegisterUncreatableType<ProseSegmentsModel>(kModule, 1, 0, "ProseSegmentsModel",
                                                   QStringLiteral("made by MarkdownTextViewModel"));
    // The class gets a type name of its own because the plain name "ConversationEnvironment" is
    // taken by the singleton registered next. QML uses the longer name for the type and the plain
    // one for the object.
    qmlRegisterUncreatableType<ConversationEnvironment>(kModule, 1, 0, "ConversationEnvironmentType",
                                                        "made by the composition root");
    // These lines only declare the singleton names, with no object behind them. The objects arrive
    // per engine in installConversationModule, under exactly the same strings.
    registerEngineSingleton<ConversationEnvironment>(kModule, "ConversationEnvironment");
    registerEngineSingleton<conversation::ConversationStyle>(kModule, "ConversationStyle");
    registerEngineSingleton<conversation::CardRulesObject>(kModule, "CardRules");
    registerEngineSingleton<conversation::HomeRulesObject>(kModule, "HomeRules");
    registerEngineSingleton<conversation::MessageRulesObject>(kModule, "MessageRules");
    registerEngineSingleton<conversation::TimelineKeysObject>(kModule, "TimelineKeys");
    registerEngineSingleton<CodeLangIcons>(kModule, "CodeLangIcons");
    return true;
  }();
  (void)registered;
}

}  // namespace

// Types come first, since the singletons below fill names that registerTypes declares. The
// environment is passed by address and stays the caller's. Its theme must outlive the engine too:
// the style object made here keeps a reference to it and is destroyed only with the engine.
void installConversationModule(QQmlEngine& engine, ConversationEnvironment& environment) {
  registerTypes();
  setEngineSingleton(engine, "ConversationEnvironment", &environment);
  // The engine owns the cards' style (over the environment's theme) and rules.
  setEngineSingleton(engine, "ConversationStyle", new conversation::ConversationStyle(environment.theme(), &engine));
  // Each rules object is a child of the engine, which deletes it. Every engine so gets its own
  // set, and nothing here has to be freed by the caller.
  setEngineSingleton(engine, "CardRules", new conversation::CardRulesObject(&engine));
  setEngineSingleton(engine, "HomeRules", new conversation::HomeRulesObject(&engine));
  setEngineSingleton(engine, "MessageRules", new conversation::MessageRulesObject(&engine));
  setEngineSingleton(engine, "TimelineKeys", new conversation::TimelineKeysObject(&engine));
  // The language pictures are files of the resource bundle.
  static CodeLangIcons icons(findResourceBundle());
  // Unlike the objects above, the icons are one static object shared by all engines and have no
  // engine as parent. The resource bundle is looked up only on the first call.
  setEngineSingleton(engine, "CodeLangIcons", &icons);
}

}  // namespace varn::ui
