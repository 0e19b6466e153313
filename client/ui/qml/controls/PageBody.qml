import QtQuick
import Tavelin.Ui

// PageBody: a scrolling column at most 640 wide, centred, with 20 pixels of padding.
Flickable {
    id: body
    default property alias children_: column.data
    contentHeight: column.implicitHeight + 40
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    property Item scrollHandle: ScrollHandle { parent: body; flickable: body }

    Column {
        id: column
        width: Math.min(640, body.width) - 40
        x: (body.width - width) / 2
        y: 20
        spacing: 0
    }
}
