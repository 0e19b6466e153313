import QtQuick
import Tavelin.Ui

// quenText: a text in "Geist" whose size follows the application's text scale.
Text {
    property real size: 14
    property int weight: 400
    property real height_: 1.3

    // The product's near-white text, or near-black on the light theme where white would vanish.
    color: Theme.foreground
    font.family: Theme.fontFamily
    font.pixelSize: Math.round(size * Theme.textScale * 100) / 100
    font.weight: weight
    lineHeight: height_
    lineHeightMode: Text.ProportionalHeight
    wrapMode: Text.Wrap
}
