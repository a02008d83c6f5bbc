// Every file of the agent's workspace, listed once and filtered as the user
// types (case and diacritics ignored); a tap previews the file.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    required property var sheet
    property string languageTag: ""
    readonly property var model: sheet.makeWorkspaceList(languageTag)
    property real placeholderVerticalOffset: 12

    StackView {
        id: stack
        anchors.fill: parent
        initialItem: listPage
    }
    Component {
        id: listPage
        Item {
            BusyIndicatorDots {
                objectName: "diff-viewer.workspace-loading"
                visible: root.model.showsLoading
                anchors.centerIn: parent
                anchors.verticalCenterOffset: root.placeholderVerticalOffset
            }
            ColumnLayout {
                objectName: "diff-viewer.workspace-empty"
                visible: root.model.showsEmpty
                anchors.centerIn: parent
                anchors.verticalCenterOffset: root.placeholderVerticalOffset
                TolmGlyph { Layout.alignment: Qt.AlignHCenter; name: "doc.text"; color: Theme.secondaryText }
                Text { Layout.alignment: Qt.AlignHCenter; text: L10n.string("diffviewer.workspace_empty"); font: Theme.fonts.heading; color: Theme.primaryText }
                Text { Layout.alignment: Qt.AlignHCenter; text: L10n.string("diffviewer.workspace_empty_description"); font: Theme.fonts.callout; color: Theme.secondaryText }
            }
            ColumnLayout {
                visible: root.model.showsFailure
                anchors.top: parent.top
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.topMargin: 16
                Text { text: L10n.string("diffviewer.workspace_unavailable"); font: Theme.fonts.callout; color: Theme.mutedText }
                Button { text: L10n.string("common.retry"); onClicked: root.model.retry() }
            }
            ListView {
                id: list
                visible: root.model.showsList
                anchors.fill: parent
                anchors.bottomMargin: search.height + 32
                clip: true
                model: root.model.shownPaths
                ScrollBar.vertical: ScrollBar {}
                header: Text {
                    visible: root.model.showsNoResults
                    height: visible ? implicitHeight + 16 : 0
                    padding: 8
                    text: L10n.string("search.no_results")
                    font: Theme.fonts.callout
                    color: Theme.mutedText
                }
                delegate: MouseArea {
                    required property string modelData
                    objectName: "diff-viewer.workspace-file"
                    width: list.width
                    height: Math.max(Theme.tokens.Spacing.minimumHit, row.implicitHeight)
                    onClicked: {
                        searchField.focus = false
                        root.model.select(modelData)
                        stack.push(previewPage, { path: modelData })
                    }
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData
                    RowLayout {
                        id: row
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 16
                        spacing: 6
                        TolmGlyph { name: "doc.text"; color: Theme.secondaryText; Accessible.ignored: true }
                        MarkedText { Layout.fillWidth: true; text: root.model.markedPath(modelData); marks: root.model.markedPathMarks(modelData); elide: MarkedTextItem.ElideMiddle; maximumLineCount: 1; font: Theme.fonts.callout; color: Theme.primaryText }
                    }
                    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.separator }
                }
            }
            Rectangle {
                id: search
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 16
                height: Math.max(Theme.tokens.Spacing.minimumHit, searchRow.implicitHeight)
                radius: height / 2
                color: Theme.palette.embeddedFill
                RowLayout {
                    id: searchRow
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    TolmGlyph { name: "magnifyingglass"; color: Theme.secondaryText; Accessible.ignored: true }
                    TextField {
                        id: searchField
                        objectName: "diff-viewer.workspace-search"
                        Layout.fillWidth: true
                        placeholderText: L10n.string("diffviewer.workspace_search")
                        color: Theme.primaryText
                        placeholderTextColor: Theme.secondaryText
                        text: root.model.query
                        background: null
                        inputMethodHints: Qt.ImhNoPredictiveText
                        onTextChanged: if (text !== root.model.query) root.model.query = text
                    }
                }
            }
        }
    }
    Component {
        id: previewPage
        WorkspaceFilePreview {
            property string path
            model: root.model.makePreview(path)
            onClosed: { stack.pop(); root.model.clearSelection() }
        }
    }
}
