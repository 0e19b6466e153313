import QtQuick

// The bubble's fill: corner radius 15, except the bottom corner on the sender's side, which is
// 4 (bottom right for one's own messages, bottom left otherwise). Qt Quick 6.4 rounds all
// corners of a Rectangle alike, so the sharp corner is squared by two patches and rounded
// again by a small one. The patches overlap the big shape, so `color` must be opaque (the
// bubble mixes its translucent accent over the wallpaper colour first); no clip is used,
// which keeps the bubbles in the renderer's cheap opaque pass while a list scrolls.
Item {
    id: shape
    property color color
    // Drawn at full opacity whatever it is given: a translucent fill would show every patch
    // as a darker square where it overlaps the big shape.
    readonly property color fill: Qt.rgba(color.r, color.g, color.b, 1)
    property bool sharpRight: true
    readonly property real big: 15
    readonly property real small: 4

    Rectangle {
        anchors.fill: parent
        radius: shape.big
        color: shape.fill
    }
    Rectangle {
        x: shape.sharpRight ? shape.width - shape.big : 0
        y: shape.height - shape.big
        width: shape.big
        height: shape.big - shape.small
        color: shape.fill
        visible: shape.height >= shape.big * 2
    }
    Rectangle {
        x: shape.sharpRight ? shape.width - shape.big : shape.small
        y: shape.height - shape.big
        width: shape.big - shape.small
        height: shape.big
        color: shape.fill
        visible: shape.height >= shape.big * 2
    }
    Rectangle {
        x: shape.sharpRight ? shape.width - shape.small * 2 : 0
        y: shape.height - shape.small * 2
        width: shape.small * 2
        height: shape.small * 2
        radius: shape.small
        color: shape.fill
        visible: shape.height >= shape.big * 2
    }
}
