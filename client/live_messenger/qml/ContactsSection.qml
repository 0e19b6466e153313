import QtQuick
import Tavelin.Ui
import Tavelin.LiveMessenger

// _ContactsSection: the contacts searched by name and user name, a row that opens the user
// search, and the list. A tap (or Enter) opens the direct chat, a long press (or Delete)
// removes the contact at once, without asking.
FocusScope {
    id: section
    property var appState: null
    signal selectRequested(string chatId)
    signal searchRequested()

    readonly property alias viewModel: vm
    readonly property alias list: contactList

    function focusSearch() {
        search.focusInput()
    }

    ContactsViewModel {
        id: vm
        state: section.appState
        onFailed: (message) => Quen.notice(message)
        onChatOpened: (chatId) => section.selectRequested(chatId)
    }

    Column {
        id: header
        width: parent.width
        Item { width: 1; height: 4 }
        FocusScope {
            id: search
            objectName: "contactSearch"
            x: 12
            width: parent.width - 24
            height: box.height
            focus: true
            function focusInput() {
                for (let i = 0; i < box.children.length; ++i)
                    if (box.children[i].objectName === "searchBoxInput")
                        box.children[i].forceActiveFocus(Qt.ShortcutFocusReason)
            }
            SearchBox {
                id: box
                width: parent.width
                hint: "Поиск контактов…"
                onEdited: (text) => vm.searchText = text
            }
            Component.onCompleted: {
                for (let i = 0; i < box.children.length; ++i) {
                    const child = box.children[i]
                    if (child.objectName === "searchBoxInput") {
                        child.activeFocusOnTab = true
                        child.focus = true
                        child.Accessible.role = Accessible.EditableText
                        child.Accessible.name = box.hint
                    }
                }
            }
        }
        Item { width: 1; height: 8 }
        Item {
            id: findRow
            objectName: "findUser"
            width: parent.width
            height: 56
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: "Найти пользователя"
            Accessible.onPressAction: section.searchRequested()
            Keys.onReturnPressed: section.searchRequested()
            Keys.onEnterPressed: section.searchRequested()
            Keys.onSpacePressed: section.searchRequested()
            Rectangle {
                anchors.fill: parent
                anchors.leftMargin: 6
                anchors.rightMargin: 6
                radius: 14
                color: findMouse.containsMouse ? Theme.colors.hover : "transparent"
                border.width: findRow.activeFocus ? 2 : 0
                border.color: Theme.colors.primary
            }
            Rectangle {
                id: addCircle
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                width: 46
                height: 46
                radius: 23
                color: Theme.alpha(Theme.colors.accent, 0.14)
                SymbolIcon { anchors.centerIn: parent; name: "person_add"; size: 22; color: Theme.colors.accent }
            }
            QuenText {
                anchors.left: addCircle.right
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                text: "Найти пользователя"
                size: 15
                weight: 600
                color: Theme.colors.accent
                wrapMode: Text.NoWrap
            }
            MouseArea { id: findMouse; anchors.fill: parent; hoverEnabled: true; onClicked: section.searchRequested() }
        }
    }

    Item {
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        EmptyState {
            objectName: "contactsEmpty"
            anchors.fill: parent
            visible: vm.visibleCount === 0
            icon: "group"
            title: vm.emptyTitle
            message: vm.emptyMessage
        }

        ListView {
            id: contactList
            objectName: "contactList"
            anchors.fill: parent
            visible: vm.visibleCount > 0
            model: vm.contacts
            clip: true
            activeFocusOnTab: true
            keyNavigationEnabled: true
            highlightMoveDuration: 0
            boundsBehavior: Flickable.DragOverBounds
            Accessible.role: Accessible.List
            Accessible.name: "Контакты"
            Keys.onReturnPressed: if (currentItem) vm.openChat(currentItem.userId)
            Keys.onEnterPressed: if (currentItem) vm.openChat(currentItem.userId)
            property bool pulledForRefresh: false
            onContentYChanged: if (contentY - originY < -64 && dragging) pulledForRefresh = true
            onDraggingChanged: if (!dragging && pulledForRefresh) { pulledForRefresh = false; vm.refresh() }

            delegate: Item {
                id: row
                required property int index
                required property string userId
                required property string displayName
                required property string username
                required property string avatarUrl
                required property bool online
                width: ListView.view.width
                height: 68
                Accessible.role: Accessible.ListItem
                Accessible.name: displayName + ", @" + username + (online ? ", в сети" : "")
                Accessible.description: "Enter — открыть чат, Delete — удалить из контактов"
                Accessible.onPressAction: vm.openChat(userId)
                Keys.onReturnPressed: vm.openChat(userId)
                Keys.onEnterPressed: vm.openChat(userId)
                Keys.onSpacePressed: vm.openChat(userId)
                Keys.onDeletePressed: vm.removeContact(userId)

                Rectangle {
                    anchors.fill: parent
                    anchors.leftMargin: 6
                    anchors.rightMargin: 6
                    radius: 14
                    color: rowMouse.containsMouse ? Theme.colors.hover : "transparent"
                    border.width: row.activeFocus ? 2 : 0
                    border.color: Theme.colors.primary
                }
                Item {
                    id: face
                    anchors.fill: parent
                    scale: rowMouse.pressed ? 0.975 : 1
                    opacity: rowMouse.pressed || vm.opening === row.userId ? 0.78 : 1
                    Behavior on scale { enabled: MessengerMotion.allowed; NumberAnimation { duration: 115; easing.type: Easing.OutCubic } }
                    UserAvatar {
                        id: rowAvatar
                        x: 14
                        anchors.verticalCenter: parent.verticalCenter
                        name: row.displayName
                        avatarUrl: row.avatarUrl.length > 0 ? "image://media/" + encodeURIComponent(row.avatarUrl) : ""
                        radius_: 23
                        online: row.online
                    }
                    Column {
                        anchors.left: rowAvatar.right
                        anchors.leftMargin: 12
                        anchors.right: chatIcon.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 3
                        QuenText {
                            width: parent.width
                            text: row.displayName
                            size: 15
                            weight: 700
                            wrapMode: Text.NoWrap
                            elide: Text.ElideRight
                        }
                        QuenText {
                            width: parent.width
                            text: "@" + row.username
                            size: 13
                            color: Theme.muted
                            wrapMode: Text.NoWrap
                            elide: Text.ElideRight
                        }
                    }
                    SymbolIcon {
                        id: chatIcon
                        anchors.right: parent.right
                        anchors.rightMargin: 20
                        anchors.verticalCenter: parent.verticalCenter
                        name: "chat"
                        size: 22
                        color: Theme.colors.accent
                    }
                }
                MouseArea {
                    id: rowMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    pressAndHoldInterval: 450
                    property bool held: false
                    onPressed: held = false
                    onPressAndHold: { held = true; vm.removeContact(row.userId) }
                    onClicked: if (!held) vm.openChat(row.userId)
                }
            }
        }
    }
}
