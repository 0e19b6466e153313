import QtQuick
import Tavelin.Ui
import Tavelin.LiveMessenger

// HomeShell: the signed-in root. It shows the messenger, checks once for a newer version,
// greets an administrator once, and asks before signing out.
FocusScope {
    id: shell
    objectName: "homeShell"
    property var bridge: null
    // Once per shell: the update check and the administrator notice.
    property bool updateCheckScheduled: false
    property bool adminNoticeShown: false
    signal updateCheckRequested()

    function takeFocus() { messenger.forceActiveFocus(Qt.OtherFocusReason) }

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

    function confirmSignOut() {
        Quen.showQuenDialog("Выйти из аккаунта?",
            "Черновики и сохранённые чаты на этом устройстве будут удалены.",
            [{ text: "Отмена", value: false }, { text: "Выйти", value: true, filled: true }],
            (value) => { if (value === true && shell.bridge) shell.bridge.logout() })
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

    LiveMessenger {
        id: messenger
        anchors.fill: parent
        focus: true
        state: shell.bridge ? shell.bridge.appState : null
        userName: shell.bridge ? shell.bridge.displayName : ""
        userAvatarUrl: shell.bridge ? shell.bridge.avatarSource.toString() : ""
        onSignOutRequested: shell.confirmSignOut()
    }
}
