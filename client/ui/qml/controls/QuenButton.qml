import QtQuick
import QtQuick.Window
import Tavelin.Ui

// QuenButton: a full-width filled button. Wide windows (700 and more) get the 48-pixel form.
Item {
    id: button
    property string label
    // The tap action (onPressed); none makes the button disabled.
    property var action: null
    property bool busy: false
    readonly property bool wide: (Window.window ? Window.window.width : 0) >= 700
    readonly property bool enabledNow: typeof action === "function" && !busy

    implicitHeight: wide ? 48 : 50
    implicitWidth: 200
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.description: busy ? "Выполняется…" : ""
    Accessible.focusable: true
    Accessible.onPressAction: activate()

    Rectangle {
        id: background
        objectName: "quenButtonBackground"
        anchors.fill: parent
        radius: button.wide ? 12 : 14
        color: button.enabledNow ? Theme.colors.primary : Theme.alpha(Theme.colors.primary, 0.2)
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: Theme.colors.hover
            visible: mouse.containsMouse && button.enabledNow
        }
    }

    // The keyboard's place: a ring just outside the button.
    Rectangle {
        objectName: "focusRing"
        anchors.fill: parent
        anchors.margins: -3
        radius: background.radius + 3
        color: "transparent"
        border.width: 2
        border.color: Theme.colors.accent
        visible: button.activeFocus
    }

    QuenText {
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 32)
        visible: !button.busy
        text: button.label
        size: 15
        weight: 600
        height_: 1.25
        elide: Text.ElideRight
        wrapMode: Text.NoWrap
        horizontalAlignment: Text.AlignHCenter
        color: button.enabledNow ? Theme.onAccent : Theme.muted
    }

    Spinner {
        anchors.centerIn: parent
        visible: button.busy
        width: 18
        height: 18
        stroke: 2
        color: Theme.muted
    }

    MouseArea {
        id: mouse
        objectName: "quenButtonArea"
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: button.enabledNow ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: button.activate()
    }
    Keys.onReturnPressed: activate()
    Keys.onEnterPressed: activate()
    Keys.onSpacePressed: activate()

    function activate() {
        if (enabledNow)
            action()
    }
}
