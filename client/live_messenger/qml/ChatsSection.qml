import QtQuick
import Tavelin.Ui
import Tavelin.LiveMessenger

// _ChatsSection: the search, the filter chips, the hidden-archive row, the connection banner
// and the chats themselves (or a progress indicator, or an empty state). Tab goes through the
// search, the chips, the archive row, the banner's retry and the list in that order; in the
// list the arrows move, Enter opens, the context-menu key or Shift+F10 open the tile menu.
FocusScope {
    id: section
    property var appState: null
    property string selectedChatId: ""
    property string searchText: ""
    // The messenger's own motion check (the platform's wish for less motion).
    property bool motionAllowed: MessengerMotion.allowed
    signal searchTextEdited(string text)
    signal selectRequested(string chatId)
    signal searchRequested()

    readonly property alias viewModel: vm
    readonly property alias list: chatList

    function focusSearch() {
        search.focusInput()
    }

    ChatsViewModel {
        id: vm
        state: section.appState
        searchText: section.searchText
        onFailed: (message) => Quen.notice(message)
    }

    // Opens the menu of the tile at `row`; from the keyboard the first row has the ring.
    // `x` and `y` are where in the tile it was asked for (the pointer, or its middle).
    function openMenu(row, fromKeyboard, x, y) {
        const tile = chatList.itemAtIndex(row)
        if (!tile)
            return
        chatList.currentIndex = row
        const at = tile.mapToItem(null, x !== undefined ? x : tile.width / 2, y !== undefined ? y : tile.height / 2)
        chatMenu.show(tile.chatId, tile.title, tile.pinned, tile.favorite, fromKeyboard, at)
    }

    function confirmDelete(chatId, title) {
        Quen.showQuenDialog("Удалить чат?",
            "Чат «" + title + "» исчезнет из вашего списка вместе с историей. У собеседников он останется.",
            [{ text: "Отмена", value: false }, { text: "Удалить", value: true, filled: true }],
            (value) => { if (value === true) vm.deleteChat(chatId) }, "delete")
    }

    ChatMenu {
        id: chatMenu
        objectName: "chatMenu"
        onChosen: (action) => {
            const id = chatMenu.chatId
            if (action === "pin" || action === "unpin")
                vm.setPinned(id, action === "pin")
            else if (action === "favorite" || action === "unfavorite")
                vm.setFavorite(id, action === "favorite")
            else if (action === "archive")
                vm.archive(id)
            else if (action === "delete")
                section.confirmDelete(id, chatMenu.chatTitle)
        }
    }

    ArchivedChatsSheet {
        id: archiveSheet
        objectName: "archiveSheet"
        viewModel: vm
        onSelectRequested: (chatId) => section.selectRequested(chatId)
    }

    Column {
        id: header
        width: parent.width
        spacing: 0

        Item { width: 1; height: 4 }
        SearchField {
            id: search
            objectName: "chatSearch"
            x: 12
            width: parent.width - 24
            hint: "Поиск чатов…"
            text: section.searchText
            onEdited: (text) => section.searchTextEdited(text)
        }
        Item { width: 1; height: 10 }
        Flickable {
            id: chips
            width: parent.width
            height: 34
            contentWidth: chipRow.width + 24
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            Row {
                id: chipRow
                x: 12
                spacing: 8
                Repeater {
                    model: [{ key: "all", label: "Все" }, { key: "unread", label: "Непрочитанные" },
                            { key: "groups", label: "Группы" }, { key: "favorites", label: "Избранные" }]
                    ChatFilterChip {
                        required property var modelData
                        objectName: "chip-" + modelData.key
                        label: modelData.label
                        selected: vm.filter === modelData.key
                        onChosen: vm.setFilter(modelData.key)
                        onActiveFocusChanged: if (activeFocus) chips.contentX = Math.max(0, Math.min(x + 12 - (chips.width - width) / 2, chips.contentWidth - chips.width))
                    }
                }
            }
        }
        Item { width: 1; height: 6 }

        // The hidden archive: a pull past the top of the list or the search "архив" shows it.
        Item {
            id: archiveRow
            objectName: "archiveRow"
            visible: vm.archiveRowVisible
            width: parent.width
            height: visible ? 56 : 0
            activeFocusOnTab: visible
            Accessible.role: Accessible.Button
            Accessible.name: "Скрытый архив, чатов: " + vm.archivedCount
            Accessible.onPressAction: archiveSheet.open()
            Keys.onReturnPressed: archiveSheet.open()
            Keys.onEnterPressed: archiveSheet.open()
            Keys.onSpacePressed: archiveSheet.open()
            Rectangle {
                anchors.fill: parent
                anchors.leftMargin: 6
                anchors.rightMargin: 6
                radius: 14
                color: archiveMouse.containsMouse ? Theme.colors.hover : "transparent"
                border.width: archiveRow.activeFocus ? 2 : 0
                border.color: Theme.colors.primary
            }
            Rectangle {
                id: lockCircle
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                width: 46
                height: 46
                radius: 23
                color: Theme.alpha(Theme.colors.accent, 0.14)
                SymbolIcon { anchors.centerIn: parent; name: "lock"; size: 22; color: Theme.colors.accent }
            }
            QuenText {
                anchors.left: lockCircle.right
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: "Скрытый архив"
                size: 15
                weight: 700
                wrapMode: Text.NoWrap
            }
            QuenText {
                objectName: "archiveCount"
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                text: String(vm.archivedCount)
                size: 14
                color: Theme.muted
                wrapMode: Text.NoWrap
            }
            MouseArea { id: archiveMouse; anchors.fill: parent; hoverEnabled: true; onClicked: archiveSheet.open() }
        }

        ConnectionBanner {
            objectName: "connectionBanner"
            visible: vm.connectionBannerVisible
            height: visible ? implicitHeight : 0
            width: parent.width
            onRetry: vm.retry()
        }
    }

    Item {
        id: bodyArea
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        Spinner {
            objectName: "chatsProgress"
            anchors.centerIn: parent
            visible: vm.showProgress
            width: 28
            height: 28
        }

        EmptyState {
            objectName: "chatsEmpty"
            anchors.fill: parent
            visible: !vm.showProgress && vm.visibleCount === 0
            icon: "chat"
            title: vm.emptyTitle
            message: vm.emptyMessage
            action: vm.emptyOffersNewChat ? newChatButton : null
        }
        Component {
            id: newChatButton
            QuenButton {
                objectName: "emptyNewChat"
                label: "Новый чат"
                action: () => section.searchRequested()
            }
        }

        ListView {
            id: chatList
            objectName: "chatList"
            anchors.fill: parent
            visible: !vm.showProgress && vm.visibleCount > 0
            model: vm.chats
            clip: true
            activeFocusOnTab: true
            keyNavigationEnabled: true
            highlightMoveDuration: 0
            boundsBehavior: Flickable.DragOverBounds
            reuseItems: true
            cacheBuffer: 360
            Accessible.role: Accessible.List
            Accessible.name: "Чаты"
            property bool pulledForRefresh: false
            // When the view itself holds the keyboard, its current tile answers.
            Keys.onReturnPressed: if (currentItem) section.selectRequested(currentItem.chatId)
            Keys.onEnterPressed: if (currentItem) section.selectRequested(currentItem.chatId)
            Keys.onPressed: (event) => {
                if (currentIndex >= 0 && (event.key === Qt.Key_Menu
                                          || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)))) {
                    event.accepted = true
                    section.openMenu(currentIndex, true)
                }
            }

            delegate: ChatTile {
                selected: chatId === section.selectedChatId
                motionAllowed: section.motionAllowed
                onActivated: section.selectRequested(chatId)
                onMenuRequested: (x, y) => section.openMenu(model.index, activeFocus, x, y)
            }

            // Pulling past the top: more than 8 reveals the hidden archive once; further means
            // a refresh when the finger lets go.
            onContentYChanged: {
                const overscroll = contentY - originY
                if (overscroll < -8 && dragging)
                    vm.revealArchive()
                if (overscroll < -64 && dragging)
                    pulledForRefresh = true
            }
            onDraggingChanged: {
                if (!dragging && pulledForRefresh) {
                    pulledForRefresh = false
                    vm.refresh()
                }
            }
        }
    }

    // A SearchBox whose input the keyboard can reach, in a scope of its own so that the
    // section's first focus lands in the input.
    component SearchField: FocusScope {
        property alias hint: box.hint
        property alias text: box.text
        signal edited(string text)
        implicitHeight: box.height
        height: box.height
        focus: true
        function focusInput() {
            const input = findInput(box)
            if (input)
                input.forceActiveFocus(Qt.ShortcutFocusReason)
        }
        function findInput(item) {
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (child.objectName === "searchBoxInput")
                    return child
            }
            return null
        }
        SearchBox {
            id: box
            width: parent.width
            onEdited: (text) => parent.edited(text)
        }
        Component.onCompleted: {
            const input = findInput(box)
            if (input) {
                input.activeFocusOnTab = true
                input.focus = true
                input.Accessible.role = Accessible.EditableText
                input.Accessible.name = box.hint
            }
        }
    }
}
