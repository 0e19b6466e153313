import QtQuick
import Tavelin.Ui

// HomeShell: the signed-in root. The messenger arrives later; until then a plain page with
// the user's name and a sign-out action.
QuenPage {
    id: shell
    objectName: "homeShell"
    property var bridge: null
    // Once per shell: the update check and the administrator notice.
    property bool updateCheckScheduled: false
    property bool adminNoticeShown: false
    signal updateCheckRequested()

    function _checkForUpdate() {
        updateCheckRequested()
        if (bridge && typeof bridge.checkForUpdate === "function")
            bridge.checkForUpdate()
    }

    function _maybeShowAdminNotice() {
        if (adminNoticeShown || !bridge || bridge.isAdmin !== true)
            return
        adminNoticeShown = true
        Qt.callLater(() => Quen.showQuenDialog("Добро пожаловать, мошенник",
            "Административный режим активен. Действия модерации записываются в журнал.",
            [{ text: "Продолжить", value: true, filled: true }], null, "admin_panel_settings"))
    }

    Component.onCompleted: {
        if (!updateCheckScheduled) {
            updateCheckScheduled = true
            Qt.callLater(_checkForUpdate)
        }
        _maybeShowAdminNotice()
    }
    Connections {
        target: shell.bridge
        function onChanged() { shell._maybeShowAdminNotice() }
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(360, parent.width - 40)
        spacing: 0
        UserAvatar {
            objectName: "homeAvatar"
            anchors.horizontalCenter: parent.horizontalCenter
            name: shell.bridge ? shell.bridge.displayName : ""
            avatarUrl: shell.bridge ? shell.bridge.avatarSource.toString() : ""
            radius_: 40
            Accessible.role: Accessible.Graphic
            Accessible.name: "Фото профиля"
        }
        Item { width: 1; height: 20 }
        QuenText {
            objectName: "homeUserName"
            Accessible.role: Accessible.Heading
            Accessible.name: text
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: shell.bridge ? shell.bridge.displayName : ""
            size: 22
            weight: 700
        }
        Item { width: 1; height: 8 }
        QuenText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: "Мессенджер появится здесь в следующей версии."
            color: Theme.muted
        }
        Item { width: 1; height: 28 }
        TextButton {
            objectName: "signOutButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Выйти"
            color: Theme.colors.error
            onClicked: Quen.showQuenDialog("Выйти из аккаунта?",
                "Черновики и сохранённые чаты на этом устройстве будут удалены.",
                [{ text: "Отмена", value: false }, { text: "Выйти", value: true, filled: true }],
                (value) => { if (value === true && shell.bridge) shell.bridge.logout() })
        }
    }
}
