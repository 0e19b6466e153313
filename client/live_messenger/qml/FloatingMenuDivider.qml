import QtQuick
import Tavelin.Ui

// _FloatingMenuDivider: the hairline between two rows of a FloatingMenuSurface, starting
// under the rows' labels (50 pixels in).
Item {
    width: parent ? parent.width : 0
    height: 0.6
    Accessible.ignored: true
    Rectangle {
        x: 50
        width: parent.width - 50
        height: parent.height
        color: Theme.dark ? Theme.alpha("white", 0.12) : Theme.alpha("black", 0.10)
    }
}
