import QtQuick
import Tavelin.Ui

// _DesktopWelcome: the right pane of the wide layout while no chat is open.
Rectangle {
    id: welcome
    objectName: "desktopWelcome"
    color: Theme.dark ? "#09090B" : "#F5F5F7"
    Accessible.role: Accessible.Pane
    Accessible.name: "Выберите чат"

    EmptyState {
        anchors.fill: parent
        icon: "forum"
        title: "Выберите чат"
        message: "Здесь появится переписка. Все сообщения сохраняются в вашем аккаунте."
        action: Component {
            Item {
                implicitHeight: 58
                QuenLogo { size: 58; anchors.horizontalCenter: parent.horizontalCenter }
            }
        }
    }
}
