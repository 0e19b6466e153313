import QtQuick
import QtQuick.Templates as T
import Tavelin.Ui
import Tavelin.LiveMessenger

// The sheet that forwards a message: every other chat of the main list as a row with a check
// box, and "Переслать (N)". `forwardRequested(chatIds)` gets the chosen chats in the order
// they were chosen. Up and Down walk the chats, Space or Enter toggles one, Tab reaches the
// button, Escape or a press above the sheet closes it without forwarding.
//     ForwardSheet { targets: actions.forwardTargets; onForwardRequested: (ids) => actions.forward(id, ids) }
T.Popup {
    id: sheet
    property var targets: null
    property var selected: []
    property Item _returnFocus: null
    readonly property int duration: MessengerMotion.allowed ? 220 : 0
    signal forwardRequested(var chatIds)

    parent: T.Overlay.overlay
    modal: true
    dim: true
    focus: true
    padding: 0
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    width: parent ? Math.min(parent.width, 560) : 400
    height: parent ? Math.round(parent.height * 0.72) : 400
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0

    T.Overlay.modal: Rectangle {
        color: Theme.alpha("black", 0.45)
        Accessible.role: Accessible.Button
        Accessible.name: "Закрыть пересылку"
    }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: sheet.duration; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; to: 0; duration: sheet.duration; easing.type: Easing.OutQuad }
    }

    onAboutToShow: {
        selected = []
        const window = parent ? parent.Window.window : null
        _returnFocus = window ? window.activeFocusItem : null
    }
    onOpened: list.forceActiveFocus(Qt.PopupFocusReason)
    onClosed: {
        const previous = _returnFocus
        _returnFocus = null
        if (previous && previous.visible && previous.enabled)
            previous.forceActiveFocus(Qt.PopupFocusReason)
    }

    function toggle(chatId) {
        const at = selected.indexOf(chatId)
        selected = at < 0 ? selected.concat([chatId]) : selected.filter((id) => id !== chatId)
    }
    function submit() {
        if (selected.length === 0)
            return
        const chosen = selected
        close()
        forwardRequested(chosen)
    }

    background: Rectangle {
        color: Theme.colors.surface
        radius: 22
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 22; color: parent.color }
        border.width: 1
        border.color: Theme.colors.divider
    }

    contentItem: Item {
        Accessible.role: Accessible.Dialog
        Accessible.name: "Переслать сообщение"
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 8
            width: 36; height: 4; radius: 2
            color: Theme.alpha(Theme.foreground, 0.2)
        }
        QuenText {
            id: heading
            x: 20
            y: 24
            width: parent.width - 40
            text: "Переслать сообщение"
            size: 19
            weight: 700
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        ListView {
            id: list
            objectName: "forwardList"
            anchors.top: heading.bottom
            anchors.topMargin: 12
            anchors.bottom: sendButton.top
            anchors.bottomMargin: 12
            width: parent.width
            clip: true
            model: sheet.targets
            keyNavigationEnabled: true
            activeFocusOnTab: true
            highlightMoveDuration: 0
            Accessible.role: Accessible.List
            Accessible.name: "Чаты"
            Keys.onSpacePressed: if (currentItem) sheet.toggle(currentItem.chatId)
            Keys.onReturnPressed: if (currentItem) sheet.toggle(currentItem.chatId)
            Keys.onEnterPressed: if (currentItem) sheet.toggle(currentItem.chatId)
            delegate: Rectangle {
                id: row
                required property string chatId
                required property string title
                required property string avatarUrl
                required property int index
                readonly property bool checked: sheet.selected.indexOf(chatId) >= 0
                objectName: "forwardRow_" + chatId
                width: ListView.view.width
                height: 62
                color: rowTap.pressed ? Theme.colors.hover
                     : (ListView.isCurrentItem && list.activeFocus) ? Theme.alpha(Theme.colors.primary, 0.10) : "transparent"
                Accessible.role: Accessible.CheckBox
                Accessible.name: title
                Accessible.checkable: true
                Accessible.checked: checked
                Accessible.onToggleAction: sheet.toggle(chatId)
                Accessible.onPressAction: sheet.toggle(chatId)
                UserAvatar {
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    name: row.title
                    avatarUrl: row.avatarUrl.length > 0 ? "image://media/" + encodeURIComponent(row.avatarUrl) : ""
                    radius_: 23
                }
                QuenText {
                    x: 16 + 48 + 12
                    width: parent.width - x - 60
                    anchors.verticalCenter: parent.verticalCenter
                    text: row.title
                    size: 15
                    weight: 500
                    wrapMode: Text.NoWrap
                    elide: Text.ElideRight
                }
                SymbolIcon {
                    anchors.right: parent.right
                    anchors.rightMargin: 18
                    anchors.verticalCenter: parent.verticalCenter
                    name: row.checked ? "check_box" : "check_box_outline_blank"
                    size: 24
                    color: row.checked ? Theme.colors.primary : Theme.muted
                }
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 2
                    radius: 10
                    color: "transparent"
                    border.width: row.ListView.isCurrentItem && list.activeFocus ? 2 : 0
                    border.color: Theme.colors.primary
                }
                TapHandler {
                    id: rowTap
                    onTapped: { list.currentIndex = row.index; sheet.toggle(row.chatId) }
                }
            }
        }
        Rectangle {
            id: sendButton
            objectName: "forwardSend"
            readonly property bool ready: sheet.selected.length > 0
            x: 16
            width: parent.width - 32
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 16
            height: 50
            radius: 14
            activeFocusOnTab: true
            color: ready ? Theme.colors.primary : Theme.alpha(Theme.colors.primary, 0.25)
            border.width: activeFocus ? 2 : 0
            border.color: Theme.foreground
            Accessible.role: Accessible.Button
            Accessible.name: label.text
            Accessible.focusable: true
            Accessible.onPressAction: sheet.submit()
            Keys.onReturnPressed: sheet.submit()
            Keys.onEnterPressed: sheet.submit()
            Keys.onSpacePressed: sheet.submit()
            QuenText {
                id: label
                anchors.centerIn: parent
                text: "Переслать (" + sheet.selected.length + ")"
                size: 15
                weight: 600
                color: sendButton.ready ? Theme.colors.onPrimary : Theme.alpha(Theme.foreground, 0.5)
                wrapMode: Text.NoWrap
            }
            TapHandler { onTapped: sheet.submit() }
        }
    }
}
