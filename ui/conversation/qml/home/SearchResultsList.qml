// The results of the home search and its other states, by the owner's rows,
// failure and query: the empty cell ("search.no_results"), the no-match
// message over an empty list, the result rows (a host name under a title
// where the owner gives one; the title its first line, cut as a thread
// row's), and the retry cell after them when the search
// failed. Rows: [{id, title, accessibilityIdentifier, hostName}], or a list
// model of one role holding such a row (SearchResultsModel), whose
// delegates the list makes for the rows on screen only.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property var rows: []
    property bool failed: false
    property string query
    signal retry()
    signal openRow(var id)

    readonly property int rowCount: !rows ? 0 : (Array.isArray(rows) ? rows.length : rows.count)
    readonly property var content: HomeRules.resultsContent(rowCount, failed, query)

    ListView {
        id: list
        anchors.fill: parent
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: root.content.showsRows ? root.rows : []
        header: Column {
            width: list.width
            Item {
                objectName: "home.search.empty"
                visible: root.content.showsEmptyCell
                width: parent.width
                height: visible ? emptyColumn.implicitHeight + 48 : 0
                Accessible.role: Accessible.StaticText
                Accessible.name: L10n.string("search.no_results")
                Column {
                    id: emptyColumn
                    anchors.centerIn: parent
                    spacing: 8
                    TolmGlyph {
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: "magnifyingglass"
                        symbolSize: Theme.fonts.title.pixelSize * 1.5
                        color: Theme.palette.contentSecondary
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: L10n.string("search.no_results")
                        textFormat: Text.PlainText
                        font: Theme.fonts.title
                        color: Theme.palette.contentPrimary
                    }
                }
            }
        }
        delegate: Item {
            id: result
            required property var modelData
            readonly property string shownTitle: HomeRules.resultTitle(modelData.title)
            objectName: modelData.accessibilityIdentifier
            width: list.width
            implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, cell.implicitHeight + 2 * Theme.spacing.block)
            Accessible.role: Accessible.Button
            Accessible.name: modelData.hostName ? shownTitle + ", " + modelData.hostName : shownTitle
            Accessible.onPressAction: root.openRow(modelData.id)
            KeyPress.onPressed: root.openRow(modelData.id)
            KeyPress.group: "home.results"
            ColumnLayout {
                id: cell
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                anchors.leftMargin: Theme.spacing.rowInset
                anchors.rightMargin: Theme.spacing.rowInset
                spacing: 2
                MarkedText {
                    Layout.fillWidth: true
                    text: result.shownTitle
                    marks: HomeRules.resultTitleMarks(modelData.title)
                    // At its start in a mirrored layout, where a Text stands.
                    horizontalAlignment: LayoutMirroring.enabled ? MarkedTextItem.AlignRight : MarkedTextItem.AlignNatural
                    elide: MarkedTextItem.ElideRight
                    maximumLineCount: 1
                    font: Theme.fonts.body
                    color: Theme.palette.contentPrimary
                }
                Text {
                    visible: !!modelData.hostName
                    Layout.fillWidth: true
                    text: modelData.hostName || ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font: Theme.fonts.fine
                    color: Theme.palette.contentSecondary
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: root.openRow(modelData.id)
            }
        }
        footer: Item {
            objectName: "home.search.retry"
            visible: root.content.showsRetryCell
            width: list.width
            height: visible ? Theme.tokens.Spacing.minimumHit : 0
            Accessible.role: Accessible.Button
            Accessible.name: L10n.string("home.retry")
            Accessible.onPressAction: root.retry()
            KeyPress.onPressed: root.retry()
            Text {
                anchors.verticalCenter: parent.verticalCenter
                x: Theme.spacing.rowInset
                text: L10n.string("home.retry")
                textFormat: Text.PlainText
                font: Theme.fonts.body
                color: Theme.palette.accent
            }
            MouseArea {
                anchors.fill: parent
                onClicked: root.retry()
            }
        }
        // Scrolling takes the focus from the field at once.
        onMovementStarted: list.forceActiveFocus()
    }

    // The no-match message over the empty list; it takes no touches.
    ColumnLayout {
        visible: root.content.showsNoMatchMessage
        anchors.centerIn: parent
        width: parent.width - 32
        spacing: 16
        TolmGlyph {
            Layout.alignment: Qt.AlignHCenter
            name: "magnifyingglass"
            symbolSize: Theme.fonts.title.pixelSize
            color: Theme.palette.contentPrimary
            Accessible.ignored: true
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                objectName: "home.search.empty"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: root.content.noMatchMessage
                textFormat: Text.PlainText
                font: Theme.fonts.body
                color: Theme.palette.contentPrimary
            }
            Text {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: L10n.string("search.no_matching_results_hint")
                textFormat: Text.PlainText
                font: Theme.fonts.footnote
                color: Theme.palette.contentSecondary
            }
        }
    }
}
