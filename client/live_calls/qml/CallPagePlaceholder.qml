import QtQuick
import Tavelin.Ui
import Tavelin.LiveCalls

// STAND-IN for the call session page, used only while CallSessionPage is not in this module: it
// shows which call is open and lets the user collapse it or hang up, so the routes into and
// out of a call can be used and tested.
QuenPage {
    id: page
    objectName: "callPagePlaceholder"
    property var state: null
    property string callId
    title: "Звонок"
    color: "#07070A"

    CallRoute { id: route; state: page.state }

    Column {
        anchors.centerIn: parent
        spacing: 16
        QuenText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Экран звонка (временная заглушка)"
            color: "#F4F4F5"
            size: 18
            weight: 600
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 16
            TextButton {
                objectName: "collapseCallButton"
                text: "Свернуть"
                onClicked: Quen.closePage(page)
            }
            TextButton {
                objectName: "endCallButton"
                text: "Завершить"
                color: "#EF4444"
                onClicked: route.hangUp(page.callId)
            }
        }
    }
}
