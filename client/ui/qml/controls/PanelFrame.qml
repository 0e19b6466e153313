import QtQuick
import QtQuick.Window
import Tavelin.Ui

// A side panel on a wide window: a barrier that closes it and the page at the right edge.
Item {
    id: frame
    property Item page: null
    property bool closing: false
    readonly property int duration: Quen.motionAllowed ? 180 : 0
    readonly property real panelWidth: page && page.profilePage === true ? 380 : 400
    objectName: "panelFrame"
    anchors.fill: parent

    Rectangle {
        id: barrier
        objectName: "panelBarrier"
        anchors.fill: parent
        color: Theme.alpha("black", 0.54)
        opacity: 0
        Accessible.role: Accessible.Button
        Accessible.name: "Закрыть панель"
        MouseArea {
            anchors.fill: parent
            onClicked: frame.close()
        }
    }
    Rectangle {
        id: slot
        objectName: "panelSlot"
        width: frame.panelWidth
        y: 20
        height: frame.height - 40
        x: frame.width - width + width * 0.06
        radius: 16
        clip: true
        color: Theme.colors.background.a > 0 ? Theme.colors.background : Theme.colors.surface
        opacity: 0
        MouseArea { anchors.fill: parent }
    }

    // The panel takes the keyboard while it is open and gives it back when it closes.
    property Item focusBefore: null

    Component.onCompleted: {
        focusBefore = frame.Window.activeFocusItem
        if (page) {
            page.parent = slot
            page.anchors.fill = slot
            if (typeof page.takeFocus === "function")
                page.takeFocus()
            else
                page.forceActiveFocus()
        }
        enter.start()
    }

    function close() {
        if (closing)
            return
        closing = true
        exit.start()
        if (focusBefore && focusBefore.visible)
            focusBefore.forceActiveFocus(Qt.OtherFocusReason)
        focusBefore = null
    }

    ParallelAnimation {
        id: enter
        NumberAnimation { target: barrier; property: "opacity"; to: 1; duration: frame.duration }
        NumberAnimation { target: slot; property: "opacity"; to: 1; duration: frame.duration }
        NumberAnimation { target: slot; property: "x"; to: frame.width - slot.width; duration: frame.duration; easing.type: Easing.OutCubic }
    }
    SequentialAnimation {
        id: exit
        ParallelAnimation {
            NumberAnimation { target: barrier; property: "opacity"; to: 0; duration: frame.duration }
            NumberAnimation { target: slot; property: "opacity"; to: 0; duration: frame.duration }
            NumberAnimation { target: slot; property: "x"; to: frame.width - slot.width * 0.94; duration: frame.duration; easing.type: Easing.OutCubic }
        }
        ScriptAction {
            script: {
                if (frame.page)
                    frame.page.destroy()
                frame.destroy()
            }
        }
    }
}
