import QtQuick
import Tavelin.LiveMessenger

// _EdgeSwipeBack: a swipe from the left edge goes back. A horizontal drag counts only when it
// starts within 28 pixels of the left edge; the content follows the finger to the right. Let
// go beyond 24 % of the width, or faster than 700 pixels per second to the right, and the
// content leaves to the right and `back` comes 170 ms later; otherwise it returns.
Item {
    id: swipe
    objectName: "edgeSwipeBack"
    default property alias content: holder.data
    signal back()

    readonly property real edgeWidth: 28
    readonly property real distanceShare: 0.24
    readonly property real flingVelocity: 700
    property bool dragging: false
    property real offset: 0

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
    Item {
        id: holder
        width: swipe.width
        height: swipe.height
        x: 0.92 * swipe.offset
    }

    // The edge strip: a drag that starts anywhere else is not this one's.
    Item {
        id: edge
        objectName: "edgeSwipeStrip"
        width: swipe.edgeWidth
        height: swipe.height
        DragHandler {
            id: drag
            target: null
            yAxis.enabled: false
            onActiveChanged: {
                if (active) {
                    swipe.begin()
                } else if (swipe.dragging) {
                    swipe.end(swipe.lastVelocity)
                }
            }
            onTranslationChanged: if (active) swipe.moveTo(translation.x, centroid.velocity.x)
        }
    }

    property real _lastTranslation: 0
    // The finger's horizontal speed at its last move, in pixels per second, from the events'
    // own timestamps.
    property real lastVelocity: 0
    function begin() {
        dragging = true
        offset = 0
        _lastTranslation = 0
        lastVelocity = 0
    }
    // The finger is `translation` to the right of where it started: leftward steps are ignored.
    function moveTo(translation, velocity) {
        const delta = translation - _lastTranslation
        _lastTranslation = translation
        if (delta >= 0)
            offset = Math.max(0, Math.min(width, offset + delta))
        lastVelocity = velocity
    }
    // Ends the drag: goes back past the thresholds, otherwise returns to rest.
    function end(velocity) {
        dragging = false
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
