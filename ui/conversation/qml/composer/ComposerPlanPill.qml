// The plan pill of the tool row while plan mode is on: the drawn plan glyph
// and a close button whose 44-point target takes 22 points of the row.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    property var model

    objectName: "fixture.composer.plan.pill"
    implicitWidth: 9 + 20 + Theme.spacing.tight + 22 + 6
    implicitHeight: 22 + 2 * Theme.spacing.inline
    radius: height / 2
    color: Theme.palette.mutedFill
    Accessible.role: Accessible.Button
    Accessible.name: L10n.string("composer.plan.pill")

    ComposerGlyphItem {
        x: 9
        anchors.verticalCenter: parent.verticalCenter
        width: 20
        height: 20
        glyph: "plan"
        lineWidth: 1.8
        color: Theme.palette.contentPrimary
    }
    MouseArea {
        objectName: "fixture.composer.plan.close"
        // 22 points in the row, 11 more on every side for the finger.
        x: 9 + 20 + Theme.spacing.tight - 11
        anchors.verticalCenter: parent.verticalCenter
        width: Theme.tokens.Spacing.minimumHit
        height: Theme.tokens.Spacing.minimumHit
        enabled: root.model.planCloseEnabled
        onClicked: root.model.dismissPlanPill()
        Accessible.role: Accessible.Button
        Accessible.name: L10n.string("common.close")
        TolmGlyph {
            anchors.centerIn: parent
            name: "xmark"
            symbolSize: Theme.fonts.fine.pixelSize
            color: parent.enabled ? Theme.palette.contentPrimary : Theme.palette.contentSecondary
        }
    }
}
