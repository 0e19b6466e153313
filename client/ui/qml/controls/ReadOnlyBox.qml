import QtQuick
import Tavelin.Ui

// A label over a read-only value box, styled like a QuenField.
Column {
    property string label
    property string value
    spacing: 6
    Accessible.role: Accessible.StaticText
    Accessible.name: label + ": " + value
    width: parent ? parent.width : 300
    QuenText { text: parent.label; size: 12; weight: 500; color: Theme.muted; Accessible.ignored: true }
    Rectangle {
        width: parent.width
        height: 42
        radius: 12
        color: Theme.fieldFill
        border.width: 0.5
        border.color: Theme.colors.divider
        QuenText {
            objectName: "readOnlyValue"
            anchors.verticalCenter: parent.verticalCenter
            x: 12
            width: parent.width - 24
            text: parent.parent.value
            color: Theme.muted
            Accessible.ignored: true
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
        }
    }
}
