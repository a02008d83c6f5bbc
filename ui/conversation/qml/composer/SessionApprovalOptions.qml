// The approval modes of a session: one large row per mode (symbol, title,
// detail, a checkmark on the mode in effect) in a rounded card, separated by
// hairlines one device pixel high. The rows come from the settings model.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property var settings
    readonly property var rows: root.settings.approvalRows

    objectName: "fixture.composer.approval.sheet"
    implicitHeight: root.rows.length > 0 ? card.implicitHeight : empty.implicitHeight
    Accessible.role: Accessible.Grouping

    Text {
        id: empty
        visible: root.rows.length === 0
        width: parent.width
        padding: Theme.spacing.intraTurn
        text: L10n.string("composer.approval.empty")
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
        font: Theme.fonts.control
        color: Theme.palette.contentSecondary
    }
    Rectangle {
        id: card
        visible: root.rows.length > 0
        x: Theme.tokens.Composer.approvalGroupInset
        width: parent.width - 2 * x
        implicitHeight: list.implicitHeight
        height: implicitHeight
        radius: Theme.tokens.Composer.approvalGroupRadius
        color: Theme.palette.approvalRowBackground
        ColumnLayout {
            id: list
            width: parent.width
            spacing: 0
            Repeater {
                model: root.rows
                ColumnLayout {
                    id: entry
                    required property var modelData
                    Layout.fillWidth: true
                    spacing: 0
                    readonly property color ink: modelData.dangerous ? Theme.palette.approvalRiskInk : Theme.palette.contentPrimary
                    MouseArea {
                        objectName: "fixture.composer.approval.mode." + entry.modelData.modeID
                        Layout.fillWidth: true
                        implicitHeight: Math.max(Theme.tokens.Composer.approvalRowMinimumLayoutHeight,
                                                 rowContent.implicitHeight + 2 * Theme.tokens.Composer.approvalRowVerticalInset)
                        enabled: root.settings.approvalEnabled
                        onClicked: root.settings.chooseApprovalMode(entry.modelData.modeID)
                        Accessible.role: Accessible.Button
                        Accessible.name: entry.modelData.title
                        Accessible.description: entry.modelData.spoken
                        Accessible.selected: entry.modelData.selected
                        RowLayout {
                            id: rowContent
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            anchors.leftMargin: Theme.tokens.Composer.approvalRowHorizontalInset
                            anchors.rightMargin: Theme.tokens.Composer.approvalRowHorizontalInset
                            spacing: Theme.tokens.Composer.approvalRowGap
                            Item {
                                implicitWidth: Theme.tokens.Composer.approvalIconColumn
                                implicitHeight: Theme.tokens.Composer.approvalIconSide
                                TolmGlyph { anchors.centerIn: parent; name: entry.modelData.glyph; symbolSize: Theme.tokens.Composer.approvalIconSide; color: entry.ink }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 0
                                MarkedText {
                                    Layout.fillWidth: true
                                    text: entry.modelData.title
                                    marks: entry.modelData.titleMarks
                                    wrapMode: MarkedTextItem.Wrap
                                    font.family: Theme.fonts.callout.family
                                    font.pixelSize: Theme.tokens.Composer.approvalTitlePointSize * Theme.textScale
                                    color: entry.ink
                                }
                                Text {
                                    visible: entry.modelData.detail.length > 0
                                    Layout.fillWidth: true
                                    text: entry.modelData.detail
                                    textFormat: Text.PlainText
                                    wrapMode: Text.Wrap
                                    font.family: Theme.fonts.footnote.family
                                    font.pixelSize: Theme.tokens.Composer.approvalDetailPointSize * Theme.textScale
                                    color: entry.modelData.dangerous ? Theme.palette.approvalRiskInk : Theme.palette.contentTertiary
                                }
                            }
                            Item {
                                implicitWidth: Theme.tokens.Composer.approvalIconSide
                                implicitHeight: Theme.tokens.Composer.approvalIconSide
                                TolmGlyph {
                                    anchors.centerIn: parent
                                    name: "checkmark"
                                    symbolSize: Theme.fonts.control.pixelSize
                                    opacity: entry.modelData.selected ? 1 : 0
                                    color: Theme.palette.contentPrimary
                                }
                            }
                        }
                    }
                    Rectangle {
                        visible: entry.modelData.separatorBelow
                        Layout.fillWidth: true
                        // Under the titles, past the icon column.
                        Layout.leftMargin: Theme.tokens.Composer.approvalIconColumn + Theme.tokens.Composer.approvalRowHorizontalInset
                                           + Theme.tokens.Composer.approvalRowGap
                        implicitHeight: 1 / Math.max(Screen.devicePixelRatio, 1)
                        color: Theme.palette.approvalRowSeparator
                        Accessible.ignored: true
                    }
                }
            }
        }
    }
}
