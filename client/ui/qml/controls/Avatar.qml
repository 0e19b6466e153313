import QtQuick
import Tavelin.Ui

// Avatar: initials on a coloured circle of `radius`.
Rectangle {
    id: avatar
    property string name
    property real radius_: 20
    property color foreground: Theme.onAccent
    width: radius_ * 2
    height: radius_ * 2
    radius: radius_
    color: Theme.avatarColor(name)

    QuenText {
        objectName: "avatarInitials"
        anchors.centerIn: parent
        text: Theme.initials(avatar.name)
        size: 0.65 * avatar.radius_
        weight: 600
        color: avatar.foreground
        wrapMode: Text.NoWrap
        horizontalAlignment: Text.AlignHCenter
    }
}
