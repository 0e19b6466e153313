import QtQuick
import Tavelin.Ui

// A text-only button in the accent colour.
Item {
    id: button
    property string text
    property color color: Theme.colors.primary
    property real size: 14
    signal clicked()
    implicitWidth: label.implicitWidth + 24
    implicitHeight: 40
    opacity: enabled ? 1 : 0.45
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.focusable: true
    Accessible.onPressAction: if (button.enabled) button.clicked()
    Keys.onReturnPressed: if (button.enabled) button.clicked()
    Keys.onEnterPressed: if (button.enabled) button.clicked()
    Keys.onSpacePressed: if (button.enabled) button.clicked()

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: mouse.containsMouse && button.enabled ? Theme.colors.hover : "transparent"
        border.width: button.activeFocus ? 2 : 0
        border.color: Theme.colors.accent
    }
    QuenText {
        id: label
        anchors.centerIn: parent
        text: button.text
        size: button.size
        weight: 500
        color: button.color
        wrapMode: Text.NoWrap
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: if (button.enabled) button.clicked()
    }
}
