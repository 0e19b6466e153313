import QtQuick
import QtQuick.Controls.Basic
import Tavelin.Ui

// PageBody: a scrolling column at most 640 wide, centred, with 20 pixels of padding.
Flickable {
    id: body
    default property alias children_: column.data
    contentHeight: column.implicitHeight + 40
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    Column {
        id: column
        width: Math.min(640, body.width) - 40
        x: (body.width - width) / 2
        y: 20
        spacing: 0
    }
}
