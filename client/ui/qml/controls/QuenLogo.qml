import QtQuick
import Tavelin.Ui

// QuenLogo: the application icon clipped to a rounded square (radius 0.22 x size).
Item {
    id: logo
    property real size: 64
    width: size
    height: size

    Image {
        id: picture
        anchors.fill: parent
        // The icon at 256 pixels, drawn smaller with mipmaps: one decode that the splash and
        // the sign-in page share, and no scaling on the way (the full icon costs a start
        // about 10 ms more).
        source: "qrc:/qt/qml/Tavelin/Ui/assets/branding/tavelin_logo_256.png"
        smooth: true
        mipmap: true
        visible: false
    }
    RoundedClip {
        anchors.fill: parent
        sourceItem: picture
        radius: logo.size * 0.22
    }
}
