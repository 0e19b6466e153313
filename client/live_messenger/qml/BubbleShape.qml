import QtQuick

// The bubble's fill: corner radius 15, except the bottom corner on the sender's side, which is
// 4 (bottom right for one's own messages, bottom left otherwise). Qt Quick 6.4 rounds all
// corners of a Rectangle alike, so the shape is three rectangles shown through clips that
// never overlap: a translucent fill (the accent at 90 %) stays even.
Item {
    id: shape
    property color color
    property bool sharpRight: true
    readonly property real big: 15
    readonly property real small: 4
    // The strip along the sharp side, cut where the two corner forms meet.
    readonly property real strip: big

    // The wide part, with both corners of the round side.
    Item {
        x: shape.sharpRight ? 0 : shape.strip
        width: shape.width - shape.strip
        height: shape.height
        clip: true
        Rectangle {
            x: shape.sharpRight ? 0 : -shape.strip
            width: shape.width
            height: shape.height
            radius: shape.big
            color: shape.color
        }
    }
    // The sharp side's top: a big corner.
    Item {
        x: shape.sharpRight ? shape.width - shape.strip : 0
        width: shape.strip
        height: Math.max(0, shape.height - shape.big)
        clip: true
        Rectangle {
            x: shape.sharpRight ? -shape.width + shape.strip : 0
            width: shape.width
            height: shape.height
            radius: shape.big
            color: shape.color
        }
    }
    // The sharp side's bottom: the small corner.
    Item {
        x: shape.sharpRight ? shape.width - shape.strip : 0
        y: Math.max(0, shape.height - shape.big)
        width: shape.strip
        height: Math.min(shape.big, shape.height)
        clip: true
        Rectangle {
            x: shape.sharpRight ? -shape.width + shape.strip : 0
            y: -parent.y
            width: shape.width
            height: shape.height
            radius: shape.small
            color: shape.color
        }
    }
}
