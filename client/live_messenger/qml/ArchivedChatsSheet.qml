import QtQuick
import QtQuick.Templates as T
import Tavelin.Ui
import Tavelin.LiveMessenger

// ArchivedChatsSheet: the hidden archive as a modal bottom sheet, 82 % of the window's
// height. Opening it loads the archived chats once; the list follows the store. A row's tap
// (or Enter) closes the sheet and then opens the chat; its button brings the chat back from
// the archive. Escape, the close button or a press on the barrier close it.
//     ArchivedChatsSheet { viewModel: chatsViewModel; onSelectRequested: (id) => ... }
T.Popup {
    id: sheet
    property ChatsViewModel viewModel: null
    readonly property Item windowItem: parent
    readonly property int duration: Quen.motionAllowed ? 220 : 0
    signal selectRequested(string chatId)

    parent: T.Overlay.overlay
    modal: true
    dim: true
    focus: true
    padding: 0
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    width: windowItem ? Math.min(windowItem.width, 640) : 400
    height: windowItem ? Math.round(windowItem.height * 0.82) : 500
    x: windowItem ? Math.round((windowItem.width - width) / 2) : 0
    y: windowItem ? windowItem.height - height : 0

    T.Overlay.modal: Rectangle {
        color: Theme.alpha("black", 0.5)
        Accessible.role: Accessible.Button
        Accessible.name: "Закрыть архив"
    }

    enter: Transition {
        NumberAnimation { property: "y"; from: sheet.windowItem ? sheet.windowItem.height : 0
                          to: sheet.windowItem ? sheet.windowItem.height - sheet.height : 0
                          duration: sheet.duration; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "y"; to: sheet.windowItem ? sheet.windowItem.height : 0
                          duration: sheet.duration; easing.type: Easing.InCubic }
    }

    property Item _returnFocus: null
    property string _pendingSelect
    onAboutToShow: {
        _pendingSelect = ""
        _returnFocus = sheet.windowItem && sheet.windowItem.Window.window ? sheet.windowItem.Window.window.activeFocusItem : null
        if (viewModel)
            viewModel.archiveOpened()
    }
    // The list holds the keyboard inside the sheet (the popup's focus reaches it); with no rows
    // the close button does.
    // Every opening starts on the first row, not on the button that had the keyboard when the
    // sheet was last closed.
    onOpened: {
        if (list.count === 0) {
            closeButton.forceActiveFocus(Qt.TabFocusReason)
            return
        }
        list.currentIndex = 0
        list.forceActiveFocus(Qt.TabFocusReason)
        if (list.currentItem)
            list.currentItem.forceActiveFocus(Qt.TabFocusReason)
    }
    onClosed: {
        if (viewModel)
            viewModel.archiveClosed()
        const previous = _returnFocus
        _returnFocus = null
        if (previous && previous.visible && previous.enabled)
            previous.forceActiveFocus(Qt.PopupFocusReason)
        if (_pendingSelect.length > 0) {
            const id = _pendingSelect
            _pendingSelect = ""
            selectRequested(id)
        }
    }

    function openChat(chatId) {
        _pendingSelect = chatId
        close()
    }

    background: Rectangle {
        color: Theme.colors.surface
        radius: 22
        // Square bottom corners: the sheet stands on the window's edge.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: parent.radius
            color: parent.color
        }
    }

    contentItem: FocusScope {
        focus: true
        Accessible.role: Accessible.Dialog
        Accessible.name: "Скрытый архив"

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 8
            width: 36
            height: 4
            radius: 2
            color: Theme.dark ? Theme.alpha("white", 0.24) : Theme.alpha("black", 0.18)
        }
        QuenText {
            id: heading
            x: 20
            y: 26
            text: "Скрытый архив"
            size: 22
            weight: 700
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Rectangle {
            id: closeButton
            objectName: "archiveClose"
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: heading.verticalCenter
            width: 40
            height: 40
            radius: 20
            color: closeMouse.containsMouse ? Theme.colors.hover : "transparent"
            border.width: activeFocus ? 2 : 0
            border.color: Theme.colors.primary
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: "Закрыть"
            Accessible.onPressAction: sheet.close()
            Keys.onReturnPressed: sheet.close()
            Keys.onEnterPressed: sheet.close()
            Keys.onSpacePressed: sheet.close()
            SymbolIcon { anchors.centerIn: parent; name: "close"; size: 22; color: Theme.foreground }
            MouseArea { id: closeMouse; anchors.fill: parent; hoverEnabled: true; onClicked: sheet.close() }
        }

        Item {
            id: body
            anchors.fill: parent
            anchors.topMargin: 76

            Spinner {
                anchors.centerIn: parent
                visible: sheet.viewModel && sheet.viewModel.archiveLoading && list.count === 0
                width: 28
                height: 28
            }
            EmptyState {
                anchors.fill: parent
                visible: sheet.viewModel && !sheet.viewModel.archiveLoading && list.count === 0
                icon: "archive"
                title: "Скрытый архив пуст"
                message: "Скрытые чаты появятся здесь."
            }
            ListView {
                id: list
                objectName: "archivedList"
                anchors.fill: parent
                focus: true
                clip: true
                model: sheet.viewModel ? sheet.viewModel.archivedChats : null
                activeFocusOnTab: true
                keyNavigationEnabled: true
                boundsBehavior: Flickable.StopAtBounds
                Accessible.role: Accessible.List
                Accessible.name: "Архивированные чаты"
                // When the view itself holds the keyboard, its current row answers.
                Keys.onReturnPressed: if (currentItem) sheet.openChat(currentItem.chatId)
                Keys.onEnterPressed: if (currentItem) sheet.openChat(currentItem.chatId)
                delegate: Item {
                    id: row
                    required property int index
                    required property string chatId
                    required property string title
                    required property string avatarUrl
                    required property bool peerIsBot
                    width: ListView.view.width
                    height: 68
                    Accessible.role: Accessible.ListItem
                    Accessible.name: title + (peerIsBot ? ", бот" : "") + ", в архиве"
                    Accessible.onPressAction: sheet.openChat(chatId)
                    Keys.onReturnPressed: sheet.openChat(chatId)
                    Keys.onEnterPressed: sheet.openChat(chatId)
                    Keys.onSpacePressed: sheet.openChat(chatId)

                    Rectangle {
                        anchors.fill: parent
                        anchors.leftMargin: 6
                        anchors.rightMargin: 6
                        radius: 14
                        color: rowMouse.containsMouse ? Theme.colors.hover : "transparent"
                        border.width: row.activeFocus ? 2 : 0
                        border.color: Theme.colors.primary
                    }
                    MouseArea { id: rowMouse; anchors.fill: parent; hoverEnabled: true; onClicked: sheet.openChat(row.chatId) }
                    UserAvatar {
                        id: rowAvatar
                        x: 14
                        anchors.verticalCenter: parent.verticalCenter
                        name: row.title
                        avatarUrl: row.avatarUrl.length > 0 ? "image://media/" + encodeURIComponent(row.avatarUrl) : ""
                        radius_: 23
                    }
                    Column {
                        anchors.left: rowAvatar.right
                        anchors.leftMargin: 12
                        anchors.right: unarchive.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 3
                        Row {
                            spacing: 6
                            width: parent.width
                            QuenText {
                                width: Math.min(implicitWidth, parent.width - (rowBadge.visible ? rowBadge.width + 6 : 0))
                                text: row.title
                                size: 15
                                weight: 700
                                wrapMode: Text.NoWrap
                                elide: Text.ElideRight
                            }
                            BotBadge { id: rowBadge; visible: row.peerIsBot; anchors.verticalCenter: parent.verticalCenter }
                        }
                        QuenText { text: "В архиве"; size: 13; color: Theme.muted; wrapMode: Text.NoWrap }
                    }
                    Rectangle {
                        id: unarchive
                        objectName: "unarchive-" + row.chatId
                        anchors.right: parent.right
                        anchors.rightMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        width: 40
                        height: 40
                        radius: 20
                        color: unarchiveMouse.containsMouse ? Theme.colors.hover : "transparent"
                        border.width: activeFocus ? 2 : 0
                        border.color: Theme.colors.primary
                        activeFocusOnTab: true
                        Accessible.role: Accessible.Button
                        Accessible.name: "Вернуть из архива"
                        Accessible.onPressAction: sheet.viewModel.unarchive(row.chatId)
                        Keys.onReturnPressed: sheet.viewModel.unarchive(row.chatId)
                        Keys.onEnterPressed: sheet.viewModel.unarchive(row.chatId)
                        Keys.onSpacePressed: sheet.viewModel.unarchive(row.chatId)
                        SymbolIcon { anchors.centerIn: parent; name: "unarchive"; size: 22; color: Theme.colors.accent }
                        MouseArea {
                            id: unarchiveMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: sheet.viewModel.unarchive(row.chatId)
                        }
                    }
                }
            }
        }
    }
}
