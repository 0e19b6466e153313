import QtQuick
import Tavelin.Ui

// _ConnectionBanner: the service could not be reached and nothing is cached. The retry button
// starts the messenger again.
//     ConnectionBanner { onRetry: state.initializeMessenger() }
Item {
    id: banner
    signal retry()

    implicitHeight: box.height + 4 + 8
    width: parent ? parent.width : 360
    Accessible.role: Accessible.AlertMessage
    Accessible.name: message.text

    Rectangle {
        id: box
        x: 12
        y: 4
        width: banner.width - 24
        height: Math.max(48, message.implicitHeight + 20)
        radius: 12
        color: Theme.colors.errorContainer !== undefined ? Theme.colors.errorContainer : Theme.colors.error

        SymbolIcon {
            id: icon
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            name: "cloud_off"
            size: 20
            color: Theme.colors.onErrorContainer
        }
        QuenText {
            id: message
            anchors.left: icon.right
            anchors.leftMargin: 10
            anchors.right: retryButton.left
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            text: "Сервер недоступен. Показаны сохранённые данные."
            size: 13.5
            color: Theme.colors.onErrorContainer
        }
        Rectangle {
            id: retryButton
            objectName: "connectionRetry"
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            radius: 20
            color: retryMouse.containsMouse ? Theme.alpha(Theme.colors.onErrorContainer, 0.1) : "transparent"
            border.width: activeFocus ? 2 : 0
            border.color: Theme.colors.onErrorContainer
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: "Повторить"
            Accessible.onPressAction: banner.retry()
            Keys.onReturnPressed: banner.retry()
            Keys.onEnterPressed: banner.retry()
            Keys.onSpacePressed: banner.retry()
            SymbolIcon { anchors.centerIn: parent; name: "refresh"; size: 22; color: Theme.colors.onErrorContainer }
            MouseArea { id: retryMouse; anchors.fill: parent; hoverEnabled: true; onClicked: banner.retry() }
            ToolTipLabel { text: "Повторить"; shown: retryMouse.containsMouse }
        }
    }

    component ToolTipLabel: Rectangle {
        property string text
        property bool shown: false
        visible: shown
        y: -height - 6
        anchors.horizontalCenter: parent.horizontalCenter
        width: tip.implicitWidth + 16
        height: tip.implicitHeight + 8
        radius: 8
        color: Theme.noticeCard
        QuenText { id: tip; anchors.centerIn: parent; text: parent.text; size: 12; color: "white"; wrapMode: Text.NoWrap }
    }
}
