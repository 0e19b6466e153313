import QtQuick
import Tavelin.Ui
import Tavelin.LiveMessenger

// _ChatWallpaper: the conversation's background from the appearance preferences: a colour,
// and over it an optional picture at its opacity, darkened by black at the shade. Every
// change fades over 220 ms.
Rectangle {
    id: wallpaper
    property color preferredColor
    property string image
    property real imageOpacity: 1
    property real shade: 0
    readonly property int duration: MessengerMotion.allowed ? 220 : 0

    color: preferredColor.a > 0 ? preferredColor : (Theme.dark ? "#09090b" : "#f5f5f7")
    Behavior on color { ColorAnimation { duration: wallpaper.duration } }

    Image {
        id: picture
        anchors.fill: parent
        source: wallpaper.image
        visible: wallpaper.image.length > 0 && status === Image.Ready
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        cache: true
        // Decoded at the size it is drawn, never at the file's own.
        sourceSize: Qt.size(Math.max(1, Math.ceil(width)), Math.max(1, Math.ceil(height)))
        opacity: wallpaper.imageOpacity
        Behavior on opacity { NumberAnimation { duration: wallpaper.duration } }
    }
    // Black in the "darken" mode over the picture is black at the shade's opacity.
    Rectangle {
        anchors.fill: parent
        visible: picture.visible
        color: "black"
        opacity: wallpaper.shade
        Behavior on opacity { NumberAnimation { duration: wallpaper.duration } }
    }
}
