import QtQuick
import QtQuick.Controls
import Tavelin.Ui
import Tavelin.LiveCalls

// The full-screen call: the remote pictures (or, for audio and until a picture comes, the
// other party's name and the call's status), the mirrored local picture, and the controls.
// Closing it ("Свернуть") leaves the call running; the active call banner leads back.
FocusScope {
    id: page
    objectName: "callSessionPage"
    property var state
    property string callId
    readonly property alias viewModel: model
    // Asked to close: collapsed, hung up, or the call ended.
    signal closeRequested()

    focus: true
    Accessible.role: Accessible.Pane
    Accessible.name: model.video ? "Видеозвонок" : "Аудиозвонок"

    function dismiss() {
        closeRequested()
        Quen.closePage(page)
    }

    Keys.onEscapePressed: event => {
        event.accepted = true
        page.dismiss()
    }

    CallSessionViewModel {
        id: model
        state: page.state
        callId: page.callId
        onCloseRequested: page.dismiss()
    }

    Rectangle {
        anchors.fill: parent
        color: "#07070a"
    }

    VideoGrid {
        objectName: "videoGrid"
        anchors.fill: parent
        visible: model.showVideoGrid
        viewModel: model
    }

    AudioCallBody {
        objectName: "audioCallBody"
        visible: !model.showVideoGrid
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        title: model.title
        avatarUrl: model.avatarUrl
        status: model.statusText
    }

    // The local camera, mirrored as in a looking glass.
    Item {
        id: preview
        objectName: "localPreview"
        visible: model.showLocalPreview
        width: 112
        height: 168
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 16
        anchors.rightMargin: 16
        CallVideoView {
            id: localVideo
            anchors.fill: parent
            viewModel: model
            userId: ""
            mirrored: true
            accessibleName: "Ваша камера"
        }
        RoundedClip {
            anchors.fill: parent
            sourceItem: localVideo
            radius: 16
        }
    }

    CallButton {
        id: collapse
        objectName: "collapseButton"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.margins: 8
        width: 44
        height: 44
        color: "transparent"
        icon: "collapse"
        label: "Свернуть"
        action: () => page.dismiss()
        KeyNavigation.tab: muteButton
    }

    Row {
        objectName: "controls"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        spacing: 16

        CallButton {
            id: muteButton
            objectName: "muteButton"
            label: model.muted ? "Включить микрофон" : "Выключить микрофон"
            icon: model.muted ? "mic_off" : "mic"
            action: () => model.toggleMute()
            focus: true
        }
        CallButton {
            id: cameraButton
            objectName: "cameraButton"
            visible: model.video
            label: model.cameraOff ? "Включить камеру" : "Выключить камеру"
            icon: model.cameraOff ? "videocam_off" : "videocam"
            action: () => model.toggleCamera()
        }
        CallButton {
            id: hangUpButton
            objectName: "hangUpButton"
            label: "Завершить"
            icon: "call_end"
            color: "#e5484d"
            action: model.ending ? null : () => model.hangUp()
        }
    }
}
