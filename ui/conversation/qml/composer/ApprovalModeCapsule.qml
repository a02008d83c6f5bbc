// The session's approval mode as a small capsule (its tier's dot and its
// name) that opens a menu of every offered mode. Nothing shows without modes.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQml
import Varn.Ui 1.0
import Varn.Conversation 1.0

MouseArea {
    id: root
    property var settings

    objectName: "fixture.composer.approval"
    visible: root.settings.capsuleVisible
    enabled: root.settings.approvalEnabled
    implicitWidth: face.implicitWidth
    implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, face.implicitHeight)
    onClicked: menu.popup(root, 0, root.height)
    Accessible.role: Accessible.Button
    Accessible.name: root.settings.capsuleText
    Accessible.description: root.settings.approvalHint
    Accessible.onPressAction: menu.popup(root, 0, root.height)
    KeyPress.onPressed: menu.popup(root, 0, root.height)

    Rectangle {
        id: face
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: faceRow.implicitWidth + 2 * Theme.tokens.Composer.capsuleHorizontalInset
        implicitHeight: faceRow.implicitHeight + 2 * Theme.spacing.inline
        width: implicitWidth
        height: implicitHeight
        radius: height / 2
        color: Theme.palette.mutedFill
        RowLayout {
            id: faceRow
            anchors.centerIn: parent
            spacing: Theme.spacing.tight
            Rectangle {
                objectName: "fixture.composer.approval.dot"
                visible: root.settings.capsuleDotToken.length > 0
                implicitWidth: 6
                implicitHeight: 6
                radius: 3
                color: Theme.palette[root.settings.capsuleDotToken] ?? "transparent"
            }
            Text {
                text: root.settings.capsuleText
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Theme.fonts.metadata
                color: Theme.palette.contentSecondary
            }
        }
    }
    Menu {
        id: menu
        Instantiator {
            model: root.settings.capsuleItems
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
            delegate: MenuItem {
                required property var modelData
                objectName: "fixture.composer.approval.item." + modelData.id
                text: modelData.title
                contentItem: RowLayout {
                    spacing: Theme.spacing.tight
                    Rectangle {
                        objectName: "fixture.composer.approval.item-dot." + modelData.id
                        implicitWidth: 6
                        implicitHeight: 6
                        radius: 3
                        color: Theme.palette[modelData.dotToken] ?? "transparent"
                    }
                    MarkedText {
                        Layout.fillWidth: true
                        text: modelData.title
                        marks: modelData.titleMarks
                        font: Theme.fonts.control
                        color: Theme.palette.contentPrimary
                    }
                }
                onTriggered: root.settings.chooseCapsuleMode(modelData.id)
            }
        }
    }
}
