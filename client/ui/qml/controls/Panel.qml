import QtQuick
import Tavelin.Ui

// Panel: a rounded card whose rows are separated by indented dividers.
Item {
    id: panel
    default property alias rows: column.data
    width: parent ? parent.width : 300
    implicitHeight: card.height + 20
    height: implicitHeight

    Rectangle {
        id: card
        width: parent.width
        height: column.height
        radius: 16
        color: Theme.colors.surface
        border.width: 1
        border.color: Theme.colors.divider
        clip: true

        Column {
            id: column
            width: parent.width
        }
        Repeater {
            // One divider above every row but the first.
            model: Math.max(0, column.visibleChildren.length - 1)
            Rectangle {
                x: 16
                width: card.width - 32
                height: 1
                y: column.visibleChildren[index + 1] ? column.visibleChildren[index + 1].y : 0
                color: Theme.colors.divider
            }
        }
    }
}
