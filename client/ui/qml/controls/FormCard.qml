import QtQuick
import Tavelin.Ui

// The page frame of the sign-in and registration forms: on a wide page (700 and more) a
// centred 420-wide card; narrower, a bare column at most 402 wide that fills the screen's
// height so that its last block sits at the bottom.
Flickable {
    id: frame
    readonly property bool wide: width >= 700
    default property alias content: column.data
    property real columnSpacing: 0
    contentHeight: Math.max(height, holder.height + (wide ? 80 : 24))
    contentWidth: width
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    Item {
        id: holder
        width: frame.wide ? 420 : Math.min(402, frame.width - 40)
        height: frame.wide ? column.implicitHeight + 64
                           : Math.max(column.implicitHeight, frame.height - 84)
        x: (frame.width - width) / 2
        y: frame.wide ? Math.max(40, (frame.height - height) / 2) : 24

        SoftShadow {
            visible: frame.wide
            anchors.fill: card
            radius: card.radius
            color: Theme.alpha("black", Theme.dark ? 0.5 : 0.12)
            verticalOffset: 12
            blur: 30
        }
        Rectangle {
            id: card
            visible: frame.wide
            anchors.fill: parent
            radius: 24
            color: Theme.colors.surface
            border.width: 1
            border.color: Theme.colors.divider
        }
        Column {
            id: column
            x: frame.wide ? 32 : 0
            y: frame.wide ? 32 : 0
            width: parent.width - (frame.wide ? 64 : 0)
            spacing: frame.columnSpacing
        }
    }
}
