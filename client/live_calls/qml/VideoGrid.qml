import QtQuick
import QtQuick.Controls

// The remote pictures: one participant fills the screen; more go in two columns of cells 0.72
// as wide as they are high, scrolling when they do not fit.
Flickable {
    id: grid
    property var viewModel
    readonly property var userIds: viewModel ? viewModel.remoteUserIds : []
    readonly property int columns: userIds.length > 1 ? 2 : 1
    readonly property real cellWidth: width / columns
    readonly property bool single: userIds.length === 1
    readonly property real cellHeight: single ? height : cellWidth / 0.72

    contentWidth: width
    contentHeight: Math.max(height, Math.ceil(userIds.length / columns) * cellHeight)
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

    Grid {
        id: cells
        columns: grid.columns
        y: Math.max(0, (grid.height - Math.ceil(grid.userIds.length / grid.columns) * grid.cellHeight) / 2)
        Repeater {
            model: grid.userIds
            delegate: CallVideoView {
                objectName: "remoteVideo"
                required property string modelData
                required property int index
                width: grid.cellWidth
                height: grid.cellHeight
                viewModel: grid.viewModel
                userId: modelData
                accessibleName: "Видео участника " + (index + 1)
            }
        }
    }
}
