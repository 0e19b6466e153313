import QtQuick
import Tavelin.Ui

// The audio call's middle: the other party's picture, name and the call's status line.
Column {
    id: body
    property string title
    property string avatarUrl
    property string status
    spacing: 0

    UserAvatar {
        objectName: "callAvatar"
        anchors.horizontalCenter: parent.horizontalCenter
        name: body.title
        avatarUrl: body.avatarUrl
        radius_: 58
        online: false
    }
    Item { width: 1; height: 24 }
    QuenText {
        objectName: "callTitle"
        width: body.width
        text: body.title
        color: "#ffffff"
        size: 26
        weight: 700
        horizontalAlignment: Text.AlignHCenter
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Item { width: 1; height: 8 }
    QuenText {
        objectName: "callStatus"
        width: body.width
        text: body.status
        color: "#a1a1aa"
        size: 15
        horizontalAlignment: Text.AlignHCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
