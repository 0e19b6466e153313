import QtQuick
import Tavelin.Ui

// UserAvatar: the picture at avatarUrl cropped to a circle, or the initials when there is
// none or it fails to load; an online dot at the bottom right.
Item {
    id: root
    property string name
    property string avatarUrl
    property real radius_: 20
    property bool online: false
    readonly property bool pictureShown: avatarUrl.length > 0 && pictureLoader.item !== null
                                         && pictureLoader.item.status === Image.Ready
    width: radius_ * 2 + 2
    height: radius_ * 2 + 2

    Avatar {
        objectName: "userAvatarInitials"
        anchors.centerIn: parent
        name: root.name
        radius_: root.radius_
        visible: !root.pictureShown
    }

    // The picture and its round clip are made only for an address: most avatars in a long list
    // are initials, and a list builds many of them at once.
    Loader {
        id: pictureLoader
        anchors.centerIn: parent
        width: root.radius_ * 2
        height: root.radius_ * 2
        active: root.avatarUrl.length > 0
        sourceComponent: Component {
            Item {
                readonly property int status: picture.status
                Image {
                    id: picture
                    anchors.fill: parent
                    source: root.avatarUrl
                    fillMode: Image.PreserveAspectCrop
                    sourceSize: Qt.size(width * 2, height * 2)
                    asynchronous: true
                    visible: false
                }
                RoundedClip {
                    anchors.fill: picture
                    sourceItem: picture
                    radius: width / 2
                    visible: root.pictureShown
                }
            }
        }
    }

    Rectangle {
        visible: root.online
        width: 0.48 * root.radius_ + 4
        height: width
        radius: width / 2
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        color: Theme.colors.surface
        Rectangle {
            anchors.centerIn: parent
            width: 0.48 * root.radius_
            height: width
            radius: width / 2
            color: Theme.online
        }
    }
}
