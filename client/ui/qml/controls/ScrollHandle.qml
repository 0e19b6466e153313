import QtQuick
import Tavelin.Ui

// ScrollHandle: the thin vertical scroll bar of a Flickable. It shows while the content moves,
// while the pointer is over it and while it is dragged, and fades out after; it hides when
// everything fits. Place it in the Flickable itself (not its content).
Item {
    id: bar
    required property Flickable flickable
    readonly property bool active: flickable.moving || area.containsMouse || area.pressed
    // The share of the content in view, and how far down the view is (0..1).
    readonly property real ratio: flickable.height / Math.max(flickable.height, flickable.contentHeight)
    readonly property real range: flickable.contentHeight - flickable.height
    readonly property real position: range > 0 ? Math.max(0, Math.min(1, (flickable.contentY - flickable.originY) / range)) : 0

    anchors.top: parent.top
    anchors.bottom: parent.bottom
    anchors.right: parent.right
    width: 12
    visible: ratio > 0 && ratio < 1
    z: 1

    Rectangle {
        id: handle
        objectName: "scrollHandle"
        x: bar.width - width - 3
        y: bar.position * (bar.height - height)
        width: area.containsMouse || area.pressed ? 6 : 4
        height: Math.max(24, bar.ratio * bar.height)
        radius: width / 2
        color: Theme.alpha(Theme.colors.onSurface, area.pressed ? 0.5 : 0.3)
        opacity: 0
    }

    // Shown at once; hidden a moment after the last movement.
    onActiveChanged: {
        fade.stop()
        if (active)
            handle.opacity = 1
        else
            fade.start()
    }
    SequentialAnimation {
        id: fade
        PauseAnimation { duration: 450 }
        NumberAnimation { target: handle; property: "opacity"; to: 0; duration: Quen.motionAllowed ? 250 : 0 }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        preventStealing: true
        property real pressY: 0
        property real pressContentY: 0

        // A press beside the handle pages towards the pointer; a drag moves the content with it.
        onPressed: (mouse) => {
            pressY = mouse.y
            if (mouse.y < handle.y || mouse.y > handle.y + handle.height) {
                const f = bar.flickable
                const page = f.height * 0.9 * (mouse.y < handle.y ? -1 : 1)
                f.contentY = bar.clamped(f.contentY + page)
            }
            pressContentY = bar.flickable.contentY
        }
        onPositionChanged: (mouse) => {
            if (!pressed)
                return
            const f = bar.flickable
            const track = bar.height - handle.height
            if (track <= 0)
                return
            f.contentY = bar.clamped(pressContentY + (mouse.y - pressY) / track * bar.range)
        }
    }

    function clamped(y) {
        const f = flickable
        return Math.max(f.originY, Math.min(f.originY + f.contentHeight - f.height, y))
    }
}
