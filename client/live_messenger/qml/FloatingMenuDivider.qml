import QtQuick
import Tavelin.Ui

// _FloatingMenuDivider: the hairline between two rows of a FloatingMenuSurface, starting
// under the rows' labels (50 pixels in).
Item {
    width: parent ? parent.width : 0
    height: 0.6
    Accessible.ignored: true
    Rectangle {
        objectName: "dividerLine"
        x: 50
        width: parent.width - 50
        // At least one device pixel: a thinner line at a fractional height covers no pixel
        // centre and the renderer drops it.
        height: Math.max(parent.height, 1 / Math.max(1, Screen.devicePixelRatio))
        color: Theme.dark ? Theme.alpha("white", 0.12) : Theme.alpha("black", 0.10)
    }
}
