import QtQuick
import Tavelin.Ui

// Bubble: the message bubble of the appearance preview, coloured from the preferences.
Rectangle {
    id: bubble
    property string text
    property bool outgoing: false
    // The appearance preferences, read: incoming/outgoing colours, "shape" and "timestamps".
    property color incomingColor: "#141418"
    property color outgoingColor: "#143C49"
    property string shape: "Округлые"
    property bool timestamps: true

    width: Math.min(360, column.implicitWidth + 24)
    height: column.implicitHeight + 20
    radius: shape === "Округлые" ? 16 : 4
    color: outgoing ? outgoingColor : incomingColor
    border.width: 1
    border.color: Theme.alpha("white", 0.04)

    Column {
        id: column
        x: 12
        y: 10
        width: Math.min(336, implicitWidth)
        spacing: 5
        QuenText {
            width: Math.min(336, implicitWidth)
            text: bubble.text
            size: 14
            height_: 1.4
            color: Theme.text
        }
        QuenText {
            visible: bubble.timestamps
            width: parent.width
            horizontalAlignment: Text.AlignRight
            text: "Предпросмотр"
            size: 9
            color: Theme.muted
        }
    }
}
