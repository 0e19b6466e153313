import QtQuick
import Tavelin.Ui

// A soft drop shadow behind a rounded rectangle of the same geometry. It is drawn from
// stacked translucent rounded rectangles rather than a blur shader: a blur's shader is built
// and compiled when its page first shows, which costs the first frame tens of milliseconds.
Item {
    id: shadow
    property real radius: 0            // corner radius of the shape it lies behind
    property real blur: 24             // how far the shadow fades out beyond the shape
    property color color: Theme.alpha("black", 0.3)
    property real verticalOffset: 0
    readonly property int layers: 12

    Repeater {
        model: shadow.layers
        Rectangle {
            required property int index
            // From a quarter of the blur inside the outline to three quarters outside it.
            readonly property real spread: shadow.blur * ((index + 0.5) / shadow.layers - 0.25)
            x: -spread
            y: -spread + shadow.verticalOffset
            width: Math.max(0, shadow.width + 2 * spread)
            height: Math.max(0, shadow.height + 2 * spread)
            radius: Math.max(0, shadow.radius + spread)
            color: Qt.rgba(shadow.color.r, shadow.color.g, shadow.color.b, shadow.color.a * 1.3 / shadow.layers)
            antialiasing: true
        }
    }
}
