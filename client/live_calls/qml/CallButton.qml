import QtQuick
import QtQuick.Controls
import Tavelin.Ui

// A round filled icon button of the call screen. Its label is the tooltip and the accessible
// name; without an action it is disabled.
Item {
    id: button
    property string label
    // The icon file of this module's icons folder, without its extension.
    property string icon
    property color color: "#25252b"
    property var action: null
    readonly property bool enabledNow: typeof action === "function"

    width: 58
    height: 58
    activeFocusOnTab: true
    opacity: enabledNow ? 1 : 0.45
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.focusable: true
    Accessible.onPressAction: activate()

    function activate() {
        if (enabledNow)
            action()
    }

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            activate()
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: button.color
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "#ffffff"
            opacity: mouse.pressed ? 0.18 : 0.08
            visible: button.enabledNow && (mouse.containsMouse || mouse.pressed)
        }
    }

    // The keyboard's place: a ring just outside the circle.
    Rectangle {
        objectName: "focusRing"
        anchors.fill: parent
        anchors.margins: -4
        radius: width / 2
        color: "transparent"
        border.width: 2
        border.color: "#ffffff"
        visible: button.activeFocus
    }

    Image {
        anchors.centerIn: parent
        width: 27
        height: 27
        sourceSize: Qt.size(54, 54)
        source: button.icon.length > 0 ? "qrc:/qt/qml/Tavelin/LiveCalls/icons/" + button.icon + ".svg" : ""
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: button.enabledNow ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: button.activate()
    }

    ToolTip.visible: mouse.containsMouse && label.length > 0
    ToolTip.text: label
    ToolTip.delay: 500
}
