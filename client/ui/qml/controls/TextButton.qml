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
    Accessible.role: Accessible.Button
    Accessible.name: text

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: mouse.containsMouse && button.enabled ? Theme.colors.hover : "transparent"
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
