import QtQuick
import Tavelin.Ui

// The open chat's pane until the conversation screen arrives: the chat's title in a top bar
// (with a back button on the narrow layout) over an empty page.
Rectangle {
    id: chat
    objectName: "chatPlaceholder"
    property var state: null
    property string chatId
    property string title
    property bool showBack: false
    signal back()
    color: Theme.colors.background

    Rectangle {
        id: bar
        width: parent.width
        height: 56
        color: Theme.colors.surface
        ShellIconButton {
            id: backButton
            objectName: "chatBackButton"
            visible: chat.showBack
            x: 8
            anchors.verticalCenter: parent.verticalCenter
            iconName: "arrow_back"
            iconSize: 22
            toolTip: "Назад"
            onClicked: chat.back()
        }
        QuenText {
            objectName: "chatTitle"
            anchors.left: chat.showBack ? backButton.right : parent.left
            anchors.leftMargin: chat.showBack ? 8 : 20
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: chat.title
            size: 18
            weight: 600
            color: Theme.colors.titleText
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.colors.divider }
    }
    Keys.onEscapePressed: (event) => {
        event.accepted = chat.showBack
        if (chat.showBack)
            chat.back()
    }
}
