import QtQuick
import Tavelin.Ui

// _ChatImage: a message's picture, at most 320 × 320, clipped to radius 10, scaled to cover.
// It is decoded on a worker at the size drawn here (sourceSize), never at the photo's own
// size, and comes from the media provider's caches after the first download. While it loads
// a 180 × 140 box with a spinner; when it fails, _BrokenChatImage, which can still be tapped.
//     ChatImage { source: "image://media/attachment/<chat>/<message>"; pictureWidth: 4000
//                 pictureHeight: 3000; onTapped: openAttachment() }
Item {
    id: root
    property url source
    // The picture's own size when the message says it; 0 when unknown.
    property int pictureWidth: 0
    property int pictureHeight: 0
    property real maxSide: 320
    readonly property int status: picture.status
    signal tapped()

    readonly property size shownSize: {
        if (pictureWidth > 0 && pictureHeight > 0) {
            const scale = Math.min(maxSide / pictureWidth, maxSide / pictureHeight, 1)
            return Qt.size(Math.max(48, Math.round(pictureWidth * scale)), Math.max(48, Math.round(pictureHeight * scale)))
        }
        return Qt.size(240, 180)
    }

    implicitWidth: picture.status === Image.Ready ? shownSize.width
                 : picture.status === Image.Error || String(source).length === 0 ? broken.implicitWidth : 180
    implicitHeight: picture.status === Image.Ready ? shownSize.height
                  : picture.status === Image.Error || String(source).length === 0 ? broken.implicitHeight : 140

    Image {
        id: picture
        width: root.shownSize.width
        height: root.shownSize.height
        source: root.source
        asynchronous: true
        fillMode: Image.PreserveAspectCrop
        // The texture is as large as the box on this screen, no larger.
        sourceSize: Qt.size(Math.ceil(root.shownSize.width * Screen.devicePixelRatio),
                            Math.ceil(root.shownSize.height * Screen.devicePixelRatio))
        smooth: true
        visible: false
    }
    RoundedClip {
        anchors.fill: picture
        sourceItem: picture
        radius: 10
        visible: picture.status === Image.Ready
    }
    Rectangle {
        anchors.fill: parent
        visible: picture.status === Image.Loading || picture.status === Image.Null && String(root.source).length > 0
        radius: 10
        color: Theme.dark ? Theme.alpha("white", 0.06) : Theme.alpha("black", 0.06)
        Spinner { anchors.centerIn: parent; color: Theme.accent }
    }
    BrokenChatImage {
        id: broken
        visible: picture.status === Image.Error || String(root.source).length === 0
    }
    TapHandler { onTapped: root.tapped() }
}
