import QtQuick
import Tavelin.LiveMessenger

// _EdgeSwipeBack: a swipe from the left edge goes back. A horizontal drag counts only when it
// starts within 28 pixels of the left edge; the content follows the finger to the right
// (leftward steps are ignored). Let go beyond 24 % of the width, or faster than 700 pixels
// per second to the right, and the content leaves to the right and `back` comes 170 ms
// later; otherwise it returns. Taps at the edge still reach the content.
Item {
    id: swipe
    default property alias content: holder.data
    signal back()

    readonly property real edgeWidth: 28
    readonly property real distanceShare: 0.24
    readonly property real flingVelocity: 700
    readonly property bool dragging: area.dragging
    property real offset: 0
    property real _lastTranslation: 0

    // Animated whenever the finger does not lead.
    Behavior on offset {
        enabled: !swipe.dragging
        NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
    }

    SoftShadowLeft {
        visible: swipe.offset > 0
        x: holder.x - 32
        width: 32
        height: swipe.height
    }
    EdgeSwipeArea {
        id: area
        objectName: "edgeSwipeArea"
        anchors.fill: parent
        edgeWidth: swipe.edgeWidth
        onDragStarted: swipe.begin()
        onDragMoved: (translation) => swipe.moveTo(translation)
        onDragEnded: (velocity) => swipe.end(velocity)

        Item {
            id: holder
            width: swipe.width
            height: swipe.height
            x: 0.92 * swipe.offset
        }
    }

    function begin() {
        offset = 0
        _lastTranslation = 0
    }
    // The pointer is `translation` to the right of where it went down.
    function moveTo(translation) {
        const delta = translation - _lastTranslation
        _lastTranslation = translation
        if (delta >= 0)
            offset = Math.max(0, Math.min(width, offset + delta))
    }
    // Past either threshold it goes back, otherwise it returns to rest.
    function end(velocity) {
        if (offset > width * distanceShare || velocity > flingVelocity) {
            offset = width
            backTimer.start()
        } else {
            offset = 0
        }
    }
    Timer {
        id: backTimer
        interval: 170
        onTriggered: swipe.back()
    }
}
