import QtQuick
import Tavelin.Ui
import Tavelin.LiveCalls

// The banner of the call the user is in while its page is closed: the whole card and
// "Вернуться" lead back into the call, the red handset hangs up.
FocusScope {
    id: banner
    objectName: "activeCallBanner"
    property var route: null
    readonly property string callId: route ? route.bannerCallId : ""
    readonly property string text: route ? route.bannerText : ""
    implicitHeight: card.height

    function resume() {
        if (route && !route.busy)
            route.resume(callId)
    }

    SoftShadow {
        anchors.fill: card
        radius: card.radius
        blur: 12
        verticalOffset: 4
        color: Theme.alpha("black", Theme.dark ? 0.5 : 0.18)
    }
    Rectangle {
        id: card
        objectName: "activeCallCard"
        width: parent.width
        height: 52
        radius: 16
        color: cardMouse.containsMouse ? Qt.tint(Theme.colors.surface, Theme.alpha("#22C55E", 0.06)) : Theme.colors.surface
        border.width: 1
        border.color: Theme.alpha("#22C55E", 0.55)
        Accessible.role: Accessible.Button
        Accessible.name: banner.text
        Accessible.onPressAction: banner.resume()

        MouseArea {
            id: cardMouse
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: banner.resume()
        }
        SymbolIcon {
            id: handset
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            name: "call-fill"
            size: 20
            color: "#22C55E"
        }
        QuenText {
            objectName: "activeCallText"
            anchors.left: handset.right
            anchors.leftMargin: 10
            anchors.right: back.left
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            text: banner.text
            weight: 600
            size: 14
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        TextButton {
            id: back
            objectName: "resumeCallButton"
            anchors.right: hangUp.left
            anchors.verticalCenter: parent.verticalCenter
            text: "Вернуться"
            focus: true
            enabled: banner.route !== null && !banner.route.busy
            onClicked: banner.resume()
        }
        CallBannerButton {
            id: hangUp
            objectName: "hangUpCallButton"
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            diameter: 40
            icon: "call_end-fill"
            iconColor: "#EF4444"
            label: "Завершить"
            enabled: banner.route !== null
            onClicked: banner.route.hangUp(banner.callId)
        }
    }
}
