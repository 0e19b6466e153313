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
    // What gets the keyboard when the page comes on top: its first field, usually.
    property Item initialFocus: null
    color: Theme.colors.background

    function takeFocus() {
        const target = initialFocus
        if (target && target.visible && target.enabled) {
            if (typeof target.focusInput === "function")
                target.focusInput()
            else
                target.forceActiveFocus(Qt.OtherFocusReason)
            return
        }
        page.forceActiveFocus(Qt.OtherFocusReason)
    }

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
            color: backMouse.containsMouse || activeFocus ? Theme.colors.hover : "transparent"
            border.width: activeFocus ? 2 : 0
            border.color: Theme.colors.accent
            activeFocusOnTab: page.showBar
            Accessible.role: Accessible.Button
            Accessible.name: page.isPanel ? "Закрыть" : "Назад"
            Accessible.focusable: true
            Accessible.onPressAction: Quen.closePage(page)
            Keys.onReturnPressed: Quen.closePage(page)
            Keys.onEnterPressed: Quen.closePage(page)
            Keys.onSpacePressed: Quen.closePage(page)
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
            objectName: "pageTitle"
            Accessible.role: Accessible.Heading
            Accessible.name: text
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
