// The plan card, the execute sheet and the reader over one plan.
import QtQuick
import Varn.Conversation 1.0

Column {
    x: 16
    y: 16
    width: parent.width - 32
    spacing: 16
    PlanCard {
        width: parent.width
        title: planTitle
        body: planBody
        buttons: ["copy", "close"]
        exporter: planExport
        onCopyRequested: (text) => viewsHost.copyText(text)
    }
    PlanExecuteSheet { width: parent.width; title: planTitle; canReject: true; note: "Keep the old client" }
    PlanReader {
        width: parent.width
        height: 320
        title: planTitle
        body: planBody
        exporter: planExport
        onCopyRequested: (text) => viewsHost.copyText(text)
    }
}
