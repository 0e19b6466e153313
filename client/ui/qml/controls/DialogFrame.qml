import QtQuick
import QtQuick.Window
import Tavelin.Ui

// The modal route of showQuenDialog: a barrier over the whole window and the dialog card.
Item {
    id: frame
    property string title
    property string message
    property var actions: []
    property var done: null
    property string icon
    property bool closing: false
    readonly property int duration: Quen.motionAllowed ? 210 : 0
    objectName: "quenDialogFrame"
    anchors.fill: parent
    opacity: 0
    // The keyboard stays in the dialog while it is open and goes back where it was afterwards.
    property Item focusBefore: null
    Keys.onEscapePressed: (event) => { event.accepted = true; frame.close(undefined) }
    Component.onCompleted: {
        focusBefore = frame.Window.activeFocusItem
        card.takeFocus()
    }

    Rectangle {
        objectName: "dialogBarrier"
        anchors.fill: parent
        color: Theme.alpha("black", 0.72)
        Accessible.role: Accessible.Button
        Accessible.name: "Закрыть"
        MouseArea {
            anchors.fill: parent
            onClicked: frame.close(undefined)
        }
    }
    QuenDialog {
        id: card
        anchors.centerIn: parent
        title: frame.title
        message: frame.message
        actions: frame.actions
        icon: frame.icon
        scale: 0.94
        onChosen: (value) => frame.close(value)
    }

    function close(value) {
        if (closing)
            return
        closing = true
        exit.start()
        if (focusBefore && focusBefore.visible)
            focusBefore.forceActiveFocus(Qt.PopupFocusReason)
        focusBefore = null
        const callback = done
        done = null
        if (typeof callback === "function")
            callback(value)
    }

    ParallelAnimation {
        running: true
        NumberAnimation { target: frame; property: "opacity"; to: 1; duration: frame.duration; easing.type: Easing.OutCubic }
        NumberAnimation { target: card; property: "scale"; from: 0.94; to: 1; duration: frame.duration; easing.type: Easing.OutCubic }
    }
    SequentialAnimation {
        id: exit
        ParallelAnimation {
            NumberAnimation { target: frame; property: "opacity"; to: 0; duration: frame.duration; easing.type: Easing.OutCubic }
            NumberAnimation { target: card; property: "scale"; to: 0.94; duration: frame.duration; easing.type: Easing.OutCubic }
        }
        ScriptAction { script: frame.destroy() }
    }
}
