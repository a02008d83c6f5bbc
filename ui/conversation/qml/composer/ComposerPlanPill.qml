// The plan pill of the tool row while plan mode is on: the drawn plan glyph
// and a close button whose 44-point target takes 22 points of the row.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    property var model
    readonly property var tokens: Theme.tokens.Composer
    // What the close button takes of the row: its target less the overhang.
    readonly property real closeSide: Theme.tokens.Spacing.minimumHit - 2 * tokens.planCloseHitExpansion

    objectName: "fixture.composer.plan.pill"
    implicitWidth: tokens.capsuleHorizontalInset + tokens.planGlyphSide + Theme.spacing.tight + closeSide + tokens.planTrailingInset
    implicitHeight: closeSide + 2 * Theme.spacing.inline
    radius: height / 2
    color: Theme.palette.mutedFill
    Accessible.role: Accessible.Button
    Accessible.name: L10n.string("composer.plan.pill")

    DrawnGlyphItem {
        x: root.tokens.capsuleHorizontalInset
        anchors.verticalCenter: parent.verticalCenter
        width: root.tokens.planGlyphSide
        height: root.tokens.planGlyphSide
        glyph: "plan"
        lineWidth: root.tokens.planGlyphStroke
        color: Theme.palette.contentPrimary
    }
    MouseArea {
        objectName: "fixture.composer.plan.close"
        // closeSide in the row, the overhang more on every side for the finger.
        x: root.tokens.capsuleHorizontalInset + root.tokens.planGlyphSide + Theme.spacing.tight - root.tokens.planCloseHitExpansion
        anchors.verticalCenter: parent.verticalCenter
        width: Theme.tokens.Spacing.minimumHit
        height: Theme.tokens.Spacing.minimumHit
        enabled: root.model.planCloseEnabled
        onClicked: root.model.dismissPlanPill()
        KeyPress.onPressed: root.model.dismissPlanPill()
        Accessible.onPressAction: if (enabled) root.model.dismissPlanPill()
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
