import QtQuick
import Tavelin.Ui
import Tavelin.LiveCalls

// The banner of a call that rings for the user: who calls and how, accept and decline. It
// reads the call from the route (bannerCallId, bannerTitle, …) and acts through it.
FocusScope {
    id: banner
    objectName: "incomingCallBanner"
    property var route: null
    readonly property string callId: route ? route.bannerCallId : ""
    readonly property string title: route ? route.bannerTitle : ""
    readonly property bool video: route ? route.bannerVideo : false
    readonly property string label: video ? "Входящий видеозвонок" : "Входящий аудиозвонок"
    implicitHeight: card.height
    Accessible.role: Accessible.AlertMessage
    Accessible.name: label + ": " + title
    // Screen readers say who calls as soon as the banner shows, wherever the focus is.
    onVisibleChanged: if (visible) AccessibleAlert.raise(banner)
    onCallIdChanged: if (visible && callId.length > 0) AccessibleAlert.raise(banner)

    SoftShadow {
        anchors.fill: card
        radius: card.radius
        blur: 18
        verticalOffset: 6
        color: Theme.alpha("black", Theme.dark ? 0.55 : 0.22)
    }
    Rectangle {
        id: card
        width: parent.width
        height: 72
        radius: 18
        color: Theme.colors.surface
        border.width: 1
        border.color: Theme.alpha(Theme.colors.accent, 0.5)

        UserAvatar {
            id: avatar
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            name: banner.title
            avatarUrl: banner.route ? banner.route.bannerAvatarUrl : ""
            radius_: 24
        }
        Column {
            anchors.left: avatar.right
            anchors.leftMargin: 12
            anchors.right: accept.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            QuenText {
                objectName: "incomingTitle"
                width: parent.width
                text: banner.title
                weight: 700
                size: 15
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            QuenText {
                objectName: "incomingLabel"
                width: parent.width
                text: banner.label
                size: 12
                color: "#A1A1AA"
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
            }
        }
        CallBannerButton {
            id: accept
            objectName: "acceptCallButton"
            anchors.right: decline.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            icon: banner.video ? "videocam-fill" : "call-fill"
            label: "Принять"
            fill: "#22C55E"
            enabled: banner.route !== null && !banner.route.busy
            busy: banner.route !== null && banner.route.phase === CallRoute.Answering
            focus: true
            onClicked: banner.route.answer(banner.callId)
        }
        CallBannerButton {
            id: decline
            objectName: "declineCallButton"
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: parent.verticalCenter
            icon: "call_end-fill"
            label: "Отклонить"
            fill: "#EF4444"
            enabled: banner.route !== null
            onClicked: banner.route.decline(banner.callId)
        }
    }
}
