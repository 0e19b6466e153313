import QtQuick
import Tavelin.Ui

// A full page: the screen background and, when it has a title, a top bar with a back action.
Rectangle {
    id: page
    property string title
    property bool showBar: title.length > 0
    property bool sidePanel: false      // openPage shows it as a side panel on wide windows
    property bool profilePage: false    // the profile page's panel is narrower
    property bool isPanel: false
    default property alias content: body.data
    color: Theme.colors.background

    Rectangle {
        id: bar
        visible: page.showBar
        width: parent.width
        height: visible ? 56 : 0
        color: Theme.colors.surface

        Rectangle {
            id: back
            objectName: "backButton"
            width: 40
            height: 40
            radius: 20
            x: 8
            anchors.verticalCenter: parent.verticalCenter
            color: backMouse.containsMouse ? Theme.colors.hover : "transparent"
            Accessible.role: Accessible.Button
            Accessible.name: "Назад"
            SymbolIcon {
                anchors.centerIn: parent
                name: page.isPanel ? "close" : "arrow_back"
                size: 22
                color: Theme.colors.titleText
            }
            MouseArea {
                id: backMouse
                anchors.fill: parent
                hoverEnabled: true
                onClicked: Quen.closePage(page)
            }
        }
        QuenText {
            anchors.left: back.right
            anchors.leftMargin: 8
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: page.title
            size: 18
            weight: 600
            color: Theme.colors.titleText
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.colors.divider
        }
    }

    Item {
        id: body
        anchors.top: bar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
}
