// Per ecosystem, how far its connection to the phones has come; folds into a
// summary 1.5 s after every row is connected.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0

ColumnLayout {
    id: root
    property var model
    spacing: 8
    visible: model && model.rows.length > 0
    Behavior on opacity { enabled: !Theme.reduceMotion; NumberAnimation { duration: 300 } }

    SectionCard {
        title: L10n.string("companion.devices.authorization")
        Layout.fillWidth: true
        ColumnLayout {
            visible: root.model.showsCollapsedSummary
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 6
            TolmGlyph { name: "checkmark.circle.fill"; color: Theme.green; size: Theme.fonts.title2.pixelSize; Layout.alignment: Qt.AlignHCenter }
            Text { textFormat: Text.PlainText; text: root.model.summaryText; font: Theme.fonts.calloutMedium; color: Theme.primaryText; Layout.alignment: Qt.AlignHCenter }
            Text { textFormat: Text.PlainText; text: root.model.hostName; font: Theme.fonts.caption; color: Theme.secondaryText; Layout.alignment: Qt.AlignHCenter }
        }
        Repeater {
            model: root.model.showsCollapsedSummary ? [] : root.model.rows
            delegate: ColumnLayout {
                required property var modelData
                required property int index
                Layout.fillWidth: true
                spacing: 0
                Rectangle { visible: index > 0; Layout.fillWidth: true; height: 1; color: Theme.separator }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 10
                    Layout.bottomMargin: 10
                    spacing: 8
                    TolmGlyph { name: modelData.glyph; color: Theme.secondaryText; Layout.preferredWidth: 20 }
                    Text { textFormat: Text.PlainText; text: modelData.name; font: Theme.fonts.calloutMedium; color: Theme.primaryText }
                    Item { Layout.fillWidth: true; Layout.minimumWidth: 12 }
                    SweepShimmerText { visible: modelData.waiting; text: modelData.text }
                    RowLayout {
                        visible: modelData.done
                        spacing: 6
                        TolmGlyph { name: "checkmark"; color: Theme.green }
                        Text { textFormat: Text.PlainText; text: modelData.text; font: Theme.fonts.callout; color: Theme.primaryText }
                    }
                    Text {
                        visible: modelData.muted
                        text: modelData.text
                        textFormat: Text.PlainText
                        font: Theme.fonts.callout
                        color: Theme.mutedText
                    }
                    ColumnLayout {
                        visible: modelData.failed
                        spacing: 6
                        Text { textFormat: Text.PlainText; text: modelData.reason; font: Theme.fonts.callout; color: Theme.orange; wrapMode: Text.Wrap; Layout.maximumWidth: 300 }
                        RowLayout {
                            spacing: 8
                            Button {
                                visible: modelData.credentialRejected
                                text: L10n.string("companion.pairing.retry_reconnect")
                                ToolTip.text: L10n.string("companion.pairing.help_retry_reconnect")
                                ToolTip.visible: retryHover.hovered
                                HoverHandler { id: retryHover }
                                onClicked: root.model.retryReconnect()
                            }
                            Button {
                                visible: modelData.credentialRejected
                                highlighted: true
                                enabled: root.model.canRequestPhoneAuthorization
                                text: L10n.string("companion.pairing.reenter_password")
                                ToolTip.text: L10n.string("companion.pairing.help_reenter_password")
                                ToolTip.visible: passwordHover.hovered
                                HoverHandler { id: passwordHover }
                                onClicked: root.model.reenterPassword()
                            }
                            Button {
                                visible: modelData.restartOffered
                                highlighted: true
                                enabled: root.model.canRequestPhoneAuthorization
                                text: L10n.string("companion.common.restart_auth")
                                ToolTip.text: L10n.string("companion.pairing.help_restart_auth")
                                ToolTip.visible: restartHover.hovered
                                HoverHandler { id: restartHover }
                                onClicked: root.model.restartAuth()
                            }
                        }
                        Text {
                            visible: !root.model.canRequestPhoneAuthorization
                            text: L10n.string("companion.common.pair_first")
                            font: Theme.fonts.caption2
                            color: Theme.mutedText
                        }
                    }
                }
            }
        }
    }
}
