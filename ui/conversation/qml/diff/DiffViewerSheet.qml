// The sheet of a set of changed files: expandable file cards that load their
// diffs when opened, and, with workspace operations, a switch to browse every
// file of the workspace. Draws from a DiffViewerSheetModel (`model`).
//
// The modified files are one list over the sheet's row model: each card's
// header and, while it is open, its content row by row (notes, patch
// dividers, raw lines, hunk headers, code rows), so the list makes only the
// rows near its viewport, however long a hunk. The rows of a hunk (or of a
// patch's raw lines) scroll sideways together, moved by one scroller of the
// list's: a row is plain items that clip and shift their content.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.qmlmodels
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    required property var model
    property string languageTag: ""
    color: Theme.windowBackground
    implicitWidth: 480
    implicitHeight: 640
    Binding { target: root.model; property: "reduceMotion"; value: Theme.reduceMotion }

    // The segments' capsule and thumb are H high, H growing with the text.
    readonly property real segmentHeight: Math.max(32 * Theme.textScale, 32)

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Text {
            objectName: "diff-viewer.title"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            text: root.model.title
            textFormat: Text.PlainText
            font: Theme.fonts.heading
            color: Theme.primaryText
        }
        // The segment switch.
        Item {
            id: segments
            visible: root.model.showsSegments
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 6
            Layout.bottomMargin: 6
            implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, root.segmentHeight)
            // The look of a switch in progress (none with reduce motion).
            readonly property bool transitioning: root.model.transitioning && !Theme.reduceMotion
            Rectangle {
                objectName: "diff-viewer.segment-track"
                anchors.centerIn: parent
                width: parent.width
                height: root.segmentHeight
                radius: height / 2
                color: ConversationStyle.segmentTrack
                Accessible.ignored: true
            }
            Item {
                id: thumb
                objectName: "diff-viewer.segment-thumb"
                width: Math.max(parent.width / 2 - 4, 0)
                height: segments.transitioning ? root.segmentHeight + 8 : root.segmentHeight - 4
                x: (parent.width / 2) * (root.model.showsWorkspace ? 1.5 : 0.5) - width / 2
                y: (parent.height - height) / 2
                Accessible.ignored: true
                Behavior on x { enabled: !Theme.reduceMotion; NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
                Behavior on height { enabled: !Theme.reduceMotion; NumberAnimation { duration: 100; easing.type: Easing.OutQuad } }
                Rectangle {
                    objectName: "diff-viewer.segment-thumb-fill"
                    anchors.fill: parent
                    radius: height / 2
                    color: ConversationStyle.segmentThumb
                    opacity: segments.transitioning ? Theme.tokens.Opacity.veiled : 1
                    Behavior on opacity { enabled: !Theme.reduceMotion; NumberAnimation { duration: 100; easing.type: Easing.OutQuad } }
                }
                Glass {
                    objectName: "diff-viewer.segment-glass"
                    anchors.fill: parent
                    cornerRadius: height / 2
                    opacity: segments.transitioning ? 1 : 0
                    visible: opacity > 0
                    Behavior on opacity { enabled: !Theme.reduceMotion; NumberAnimation { duration: 100; easing.type: Easing.OutQuad } }
                }
            }
            RowLayout {
                anchors.fill: parent
                spacing: 0
                SegmentButton { objectName: "diff-viewer.modified"; label: L10n.string("diffviewer.workspace_modified"); selected: !root.model.showsWorkspace; onActivated: root.model.selectSegment(false) }
                SegmentButton { objectName: "diff-viewer.all-files"; label: L10n.string("diffviewer.workspace_all"); selected: root.model.showsWorkspace; onActivated: root.model.selectSegment(true) }
            }
        }
        // Everything below is built again when the workspace's identity changes.
        Loader {
            id: below
            Layout.fillWidth: true
            Layout.fillHeight: true
            property string identity: root.model.workspaceIdentity
            onIdentityChanged: { active = false; root.model.reloadContents(); active = true }
            sourceComponent: root.model.showsWorkspaceList ? workspaceList : modifiedFiles
        }
    }

    FontMetrics { id: codeMetrics; font: Theme.fonts.code }
    DiffCodeStyle { id: codeRowStyle }

    Component {
        id: workspaceList
        WorkspaceFileList {
            sheet: root.model
            languageTag: root.languageTag
        }
    }
    Component {
        id: modifiedFiles
        ListView {
            id: list
            objectName: "diff-viewer.files"
            readonly property var rows: root.model.rowModel
            readonly property real rowWidth: width - leftMargin - rightMargin
            clip: true
            topMargin: 16
            bottomMargin: 16
            leftMargin: 16
            rightMargin: 16
            model: rows
            ScrollBar.vertical: ScrollBar {}
            // Rows that come in show in a frame of their own; those beyond
            // the window follow in the next.
            DeferredCacheBuffer { view: list; model: list.rows }
            // The sideways scroll of the group whose row is under the
            // pointer: a drag moves every row of it and a fling coasts on, a
            // sideways wheel steps it. One scroller for the whole list keeps
            // the rows themselves plain.
            QtObject {
                id: sideways
                property int row: -1
                property real room: 0
                property real from: 0
                property real x: 0
                property real velocity: 0
                onXChanged: if (row >= 0) list.rows.scrollGroup(row, x)
                // The row of a scroll group at `point` (in the coordinates
                // of `handler`'s item: a handler declared in a list sits on
                // its content item) becomes the one moved; false over any
                // other row.
                function take(point, handler) {
                    fling.stop()
                    row = -1
                    const at = handler.parent.mapToItem(list.contentItem, point.x, point.y)
                    const item = list.itemAt(at.x, at.y)
                    if (!item || item.scrollRoom === undefined) return false
                    room = Math.max(0, item.scrollRoom)
                    x = Math.max(0, Math.min(item.scrollX, room))
                    from = x
                    row = item.rowIndex !== undefined ? item.rowIndex : item.index  // a code row's, a raw line's
                    return true
                }
                function moveTo(to) { x = Math.max(0, Math.min(to, room)) }
            }
            NumberAnimation {
                id: fling
                target: sideways
                property: "x"
                easing.type: Easing.OutQuad
            }
            DragHandler {
                id: sidewaysDrag
                target: null
                yAxis.enabled: false
                onActiveChanged: {
                    if (active) {
                        sideways.take(centroid.pressPosition, sidewaysDrag)
                        sideways.velocity = 0
                        return
                    }
                    // Coasts to rest at the list's deceleration, as a
                    // flick does.
                    const v = sideways.velocity
                    if (sideways.row < 0 || Math.abs(v) < 50) return
                    const rest = Math.max(0, Math.min(sideways.x - v * Math.abs(v) / (2 * list.flickDeceleration), sideways.room))
                    const distance = Math.abs(rest - sideways.x)
                    if (distance < 1) return
                    fling.from = sideways.x
                    fling.to = rest
                    fling.duration = 2000 * distance / Math.abs(v)
                    fling.start()
                }
                onTranslationChanged: {
                    if (!active || sideways.row < 0) return
                    sideways.velocity = centroid.velocity.x
                    sideways.moveTo(sideways.from - translation.x)
                }
            }
            WheelHandler {
                id: sidewaysWheel
                orientation: Qt.Horizontal
                target: null
                onWheel: (event) => {
                    const step = event.pixelDelta.x !== 0 ? event.pixelDelta.x
                               : event.angleDelta.x / 120 * Qt.styleHints.wheelScrollLines * 24
                    if (step === 0 || !sideways.take(point.position, sidewaysWheel)) {
                        event.accepted = false
                        return
                    }
                    sideways.moveTo(sideways.x - step)
                }
            }
            delegate: DelegateChooser {
                role: "kind"
                DelegateChoice {
                    roleValue: "empty"
                    Item {
                        required property string text
                        width: list.rowWidth
                        implicitHeight: emptyNote.implicitHeight + 6
                        Text {
                            id: emptyNote
                            width: parent.width
                            text: parent.text
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            font: Theme.fonts.fine
                            color: Theme.mutedText
                        }
                    }
                }
                DelegateChoice {
                    roleValue: "file"
                    DiffViewerFileCard { sheet: root.model; width: list.rowWidth }
                }
                DelegateChoice { roleValue: "spinner"; DiffViewerFileContent { rows: list.rows; width: list.rowWidth } }
                DelegateChoice { roleValue: "note"; DiffViewerFileContent { rows: list.rows; width: list.rowWidth } }
                DelegateChoice { roleValue: "retry"; DiffViewerFileContent { rows: list.rows; width: list.rowWidth } }
                DelegateChoice { roleValue: "divider"; DiffViewerFileContent { rows: list.rows; width: list.rowWidth } }
                DelegateChoice {
                    roleValue: "raw"
                    Item {
                        id: rawRow
                        required property int index
                        required property string text
                        required property bool added
                        required property bool removed
                        required property bool padded
                        required property bool cardEnd
                        required property int groupColumns
                        required property real groupWidth
                        required property real scrollX
                        // How far the group scrolls: its widest row measured
                        // so far, or the estimate from its widest line, past
                        // the row's width.
                        readonly property real scrollRoom: Math.max(0, groupWidth, groupColumns * codeMetrics.averageCharacterWidth) - lineView.width
                        width: list.rowWidth
                        implicitHeight: line.implicitHeight + (padded ? 16 : 0)
                        DiffCardSlice { anchors.fill: parent; color: Theme.palette.embeddedFill; roundBottom: rawRow.cardEnd }
                        Item {
                            id: lineView
                            objectName: "diff-viewer.patch-scroll"
                            x: 16
                            width: parent.width - 32
                            height: line.implicitHeight
                            clip: true
                            DiffRawLine {
                                id: line
                                x: -Math.max(0, Math.min(rawRow.scrollX, rawRow.scrollRoom))
                                width: lineView.width + Math.max(0, rawRow.scrollRoom)
                                added: rawRow.added
                                removed: rawRow.removed
                                text: rawRow.text
                                onNaturalWidthChanged: if (naturalWidth > rawRow.scrollRoom + lineView.width) list.rows.noteWidth(rawRow.index, naturalWidth)
                            }
                        }
                    }
                }
                DelegateChoice {
                    roleValue: "hunk"
                    Item {
                        id: hunkRow
                        required property int index
                        required property string title
                        required property string context
                        required property bool hasContext
                        required property string additions
                        required property string deletions
                        required property bool hunkExpanded
                        width: list.rowWidth
                        implicitHeight: hunkHeader.implicitHeight
                        DiffHunkHeader {
                            id: hunkHeader
                            width: parent.width
                            title: hunkRow.title
                            context: hunkRow.context
                            hasContext: hunkRow.hasContext
                            additions: hunkRow.additions
                            deletions: hunkRow.deletions
                            expanded: hunkRow.hunkExpanded
                            onToggled: list.rows.toggleHunk(hunkRow.index)
                        }
                    }
                }
                DelegateChoice {
                    roleValue: "code"
                    // The row reads its line from the rows itself (`index`
                    // is the delegate's own): a delegate with no required
                    // properties is not matched against every role.
                    DiffCodeRow {
                        objectName: "diff-viewer.patch-scroll"
                        style: codeRowStyle
                        rowModel: list.rows
                        rowIndex: index
                        width: list.rowWidth
                    }
                }
            }
            Component.onCompleted: {
                const focus = root.model.initialFileFocus
                if (focus.length === 0) return
                const row = rows.fileRow(focus)
                if (row >= 0) list.positionViewAtIndex(row, ListView.Beginning)
            }
        }
    }
}
