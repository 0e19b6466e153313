import QtQuick
import QtMultimedia

// One picture of the call: the local camera (userId empty) or a remote participant, cover fit.
// Decoding happens on the media threads; this only shows the newest frame.
Item {
    id: view
    property var viewModel
    property string userId
    property bool mirrored: false
    property string accessibleName

    Accessible.role: Accessible.Graphic
    Accessible.name: accessibleName

    VideoOutput {
        id: output
        anchors.fill: parent
        fillMode: VideoOutput.PreserveAspectCrop
        transform: Scale {
            origin.x: output.width / 2
            xScale: view.mirrored ? -1 : 1
        }
    }

    Component.onCompleted: if (viewModel) viewModel.attachVideo(userId, output.videoSink)
}
