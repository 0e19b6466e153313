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
        source: "qrc:/qt/qml/Tavelin/Ui/assets/branding/tavelin_icon.png"
        sourceSize: Qt.size(logo.size * 2, logo.size * 2)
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
