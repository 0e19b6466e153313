import QtQuick
import Tavelin.Ui

// SectionLabel: a small muted caption above a group.
Item {
    property alias text: label.text
    width: parent ? parent.width : 300
    implicitHeight: label.implicitHeight + 4 + 12
    height: implicitHeight
    QuenText {
        id: label
        x: 4
        y: 4
        width: parent.width - 8
        size: 12
        weight: 500
        color: Theme.muted
        font.letterSpacing: 0.3
    }
}
