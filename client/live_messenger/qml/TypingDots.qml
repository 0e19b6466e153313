import QtQuick
import Tavelin.Ui

// _TypingDots: three dots rising and fading in turn in a speech-bubble pill, while someone
// types in the chat. Announced as "Собеседник печатает".
Rectangle {
    id: pill
    property color dotColor: Theme.colors.primary
    // 0 … 1 over one 1050 ms cycle.
    property real phase: 0

    implicitWidth: dots.implicitWidth + 24
    implicitHeight: 30
    color: Theme.colors.surface
    radius: 15
    Accessible.role: Accessible.StaticText
    Accessible.name: "Собеседник печатает"

    // Qt 6.4 has one radius for all corners: the bottom-left corner is squared off to 5 by a
    // patch over it.
    Rectangle {
        width: 15
        height: 15
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        radius: 5
        color: pill.color
    }

    Row {
        id: dots
        anchors.centerIn: parent
        Repeater {
            model: 3
            delegate: Item {
                required property int index
                readonly property real s: (Math.sin(2 * Math.PI * pill.phase - 0.8 * index) + 1) / 2
                width: 10
                height: 10
                Rectangle {
                    x: 2
                    y: 2 - 1.8 * parent.s
                    width: 6
                    height: 6
                    radius: 3
                    color: pill.dotColor
                    opacity: 0.28 + 0.72 * parent.s
                }
            }
        }
    }

    NumberAnimation on phase {
        from: 0
        to: 1
        duration: 1050
        loops: Animation.Infinite
        running: pill.visible
    }
}
