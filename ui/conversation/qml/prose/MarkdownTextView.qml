// The Markdown text of one message part: light paragraphs while it streams
// and while its last characters fade in, the full rendering once settled;
// folded context blocks as collapsed sections on both paths. Segments stack
// 12 points apart; the reading inset pads 12 points at both sides.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: view
    property alias content: viewModel.content
    // The part's text as its owner holds it (a MarkdownTextSource), read in
    // C++ as it changes; given, it is drawn instead of `content`.
    property alias source: viewModel.source
    property alias isOpenTail: viewModel.isOpenTail
    property alias usesReadingInset: viewModel.usesReadingInset
    property alias selectable: viewModel.selectable
    property alias allowsShare: viewModel.allowsShare
    property alias rendersProcessText: viewModel.rendersProcessText
    // Set at the footnote's size rather than the reply's (with
    // `rendersProcessText`, in the secondary ink: an agent's thinking).
    property alias footnote: viewModel.footnote
    // Text a user approves (a plan): every invisible format character drawn
    // as a mark, in its prose as in its code.
    property bool marksAll: false
    // The message part drawn: a long text settled under it is drawn at once
    // by the next view of the same part ("": not remembered).
    property alias memoryKey: viewModel.memoryKey
    // {selectedText, comment} maps: the annotations the reply may cite.
    property var annotations: []
    // Annotating a selected passage of the settled text (a function of the
    // passage; null: a selection offers none), and who hears when a
    // selection shows (a function of a key and whether it shows).
    property var messageAnnotationAction: null
    property var reportSelection: null
    readonly property alias model: viewModel
    readonly property alias annotationPresentation: annotationModel
    objectName: "markdown.text"

    // A long text opened settled draws nothing until its settle lands: the
    // view stands where its part's estimate placed it meanwhile.
    implicitHeight: viewModel.standsIn ? viewModel.standInHeight(width) : column.implicitHeight

    MarkdownTextViewModel {
        id: viewModel
        environment: ConversationEnvironment
        annotationCount: view.annotations.length
    }

    // The annotation references of the settled text open a popover where
    // the reader tapped.
    InlineAnnotationModel {
        id: annotationModel
        environment: ConversationEnvironment
        annotations: view.annotations
    }
    TapHandler {
        enabled: view.annotations.length > 0
        onTapped: (point) => annotationModel.tap(point.position.x, point.position.y)
    }
    // The nearest enclosing scroll area, watched only while the reply has
    // annotations: where its visible middle lies in this block picks the
    // popover's arrow, and follows the scrolling.
    property Item scrollArea: null
    function findScrollArea() {
        for (let p = view.parent; p; p = p.parent) {
            if (p.contentY !== undefined && p.flicking !== undefined)
                return p
        }
        return null
    }
    function reportGeometry() {
        if (view.annotations.length === 0)
            return
        if (view.scrollArea) {
            const top = view.scrollArea.mapToItem(view, 0, 0)
            annotationModel.setGeometry(width, height, true, top.y, view.scrollArea.height)
        } else {
            annotationModel.setGeometry(width, height, false, 0, 0)
        }
    }
    function watchScrollArea() {
        view.scrollArea = view.annotations.length > 0 ? view.findScrollArea() : null
        view.reportGeometry()
    }
    Connections {
        target: view.scrollArea
        function onContentYChanged() { view.reportGeometry() }
        function onHeightChanged() { view.reportGeometry() }
    }
    onWidthChanged: reportGeometry()
    onHeightChanged: reportGeometry()
    onParentChanged: watchScrollArea()
    onAnnotationsChanged: watchScrollArea()
    Component.onCompleted: watchScrollArea()
    InlineAnnotationPreview {
        visible: annotationModel.selected >= 0
        selectedText: annotationModel.selectedText
        comment: annotationModel.comment
        x: annotationModel.anchorX * view.width - width / 2
        y: annotationModel.opensUpwards ? annotationModel.anchorY * view.height - height
                                        : annotationModel.anchorY * view.height
        onClosed: annotationModel.dismiss()
    }

    Column {
        id: column
        x: viewModel.usesReadingInset ? 12 : 0
        width: view.width - 2 * x
        spacing: 12

        // Rows keep their delegates while their segment keeps its kind and
        // place: a streamed delta changes one paragraph's item, and the
        // paragraphs before it stay as they were drawn (those made: a light
        // segment makes the paragraphs near the viewport only).
        Repeater {
            model: viewModel.segmentModel
            // A segment replaced (the light drawing by the settled one)
            // goes once the frame that shows its replacement is drawn.
            onItemRemoved: (index, item) => viewModel.segmentModel.freeAfterFrame(item)
            delegate: Item {
                id: segment
                required property int kind
                required property string tag
                required property string body
                // Settled Markdown comes as its sections, which hold its
                // text: the text itself is not copied into QML.
                required property var prepared
                required property var paragraphs
                width: column.width
                height: loader.height
                Loader {
                    id: loader
                    width: segment.width
                    sourceComponent: segment.kind === ProseSegmentsModel.Folded ? foldedView
                                     : segment.kind === ProseSegmentsModel.Closed ? closedView : lightView
                }
                Component {
                    id: foldedView
                    ContextFoldSection {
                        tag: segment.tag
                        rawContent: segment.body
                    }
                }
                Component {
                    id: closedView
                    AgentMarkdownBlocks {
                        prepared: segment.prepared
                        processText: viewModel.rendersProcessText
                        footnote: viewModel.footnote
                        marksAll: view.marksAll
                        selectionEnabled: viewModel.selectionEnabled
                        messageAnnotationAction: view.messageAnnotationAction
                        reportSelection: view.reportSelection
                        shareAllowed: viewModel.allowsShare
                        onAnnotationActivated: link => {
                            if (!annotationModel.activate(link))
                                ConversationEnvironment.openURL(link)
                        }
                    }
                }
                // Paragraphs 28 points apart, a long one's pieces without
                // a gap; only those near the viewport are made.
                Component {
                    id: lightView
                    LazyColumn {
                        id: pieces
                        model: segment.paragraphs
                        Repeater {
                            model: pieces.rows
                            StreamingFadeText {
                                required styled
                                required batches
                                required source
                                required property bool selectable
                                required property int sourceRow
                                objectName: "markdown.paragraph"
                                width: segment.width
                                selectionEnabled: selectable
                                color: viewModel.rendersProcessText ? Theme.palette.contentSecondary : Theme.primaryText
                            }
                        }
                    }
                }
            }
        }
    }
}
