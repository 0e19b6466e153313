import QtQuick
import Tavelin.Ui
import Tavelin.LiveMessenger

// UserSearchSheet ("Новый чат"): people found by name or @username, 88 % of the window's
// height. Typing waits 350 ms after the last key before it asks the service; a row (tap,
// Enter or Space) opens the direct chat with that person and closes the sheet, which then
// reports the chat with chatChosen. Down walks from the field into the results and Up from
// the first result back; Escape or the close button close it with nothing.
//     UserSearchSheet { state: appState; onChatChosen: (chatId) => shell.select(chatId) }
SearchSheetFrame {
    id: sheet
    objectName: "userSearchSheet"
    property var state: null                    // AppState
    readonly property alias viewModel: search
    title: "Новый чат"
    heightShare: 0.88
    initialFocus: field.input

    UserSearchViewModel {
        id: search
        state: sheet.state
        onChatOpened: (chatId) => sheet.closeWithChat(chatId)
        onFailed: (message) => Quen.notice(message)
    }

    onAboutToShow: {
        field.text = ""
        search.open()
    }
    onClosed: search.close()

    function openRow(index) {
        if (index >= 0 && index < search.count)
            search.openChat(search.results[index].id)
    }

    SheetSearchField {
        id: field
        objectName: "userSearchField"
        x: 20
        width: parent.width - 40
        hint: "Имя или @username"
        busy: search.busy
        onEdited: (text) => search.text = text
        onDownPressed: if (list.count > 0) { list.currentIndex = 0; list.forceActiveFocus(Qt.TabFocusReason) }
        onAccepted: sheet.openRow(list.currentIndex >= 0 ? list.currentIndex : 0)
    }

    Item {
        id: results
        anchors.fill: parent
        anchors.topMargin: field.height + 16

        EmptyState {
            objectName: "userSearchError"
            anchors.fill: parent
            visible: search.errorText.length > 0
            icon: "cloud_off"
            title: "Не удалось выполнить поиск"
            message: search.errorText
        }
        EmptyState {
            objectName: "userSearchEmpty"
            anchors.fill: parent
            visible: search.errorText.length === 0 && search.hasQuery && search.count === 0 && !search.busy
            icon: "search_off"
            title: "Никого не нашли"
            message: "Проверьте написание имени пользователя."
        }
        QuenText {
            objectName: "userSearchHint"
            x: 20
            y: 8
            width: parent.width - 40
            visible: search.errorText.length === 0 && !search.hasQuery
            text: "Введите имя или @username"
            size: 14
            color: Theme.muted
        }
        ListView {
            id: list
            objectName: "userSearchResults"
            anchors.fill: parent
            visible: search.errorText.length === 0 && search.hasQuery && (search.count > 0 || search.busy)
            clip: true
            model: search.results
            currentIndex: -1
            keyNavigationEnabled: true
            activeFocusOnTab: count > 0
            highlightMoveDuration: 0
            boundsBehavior: Flickable.StopAtBounds
            Accessible.role: Accessible.List
            Accessible.name: "Найденные пользователи"
            Keys.onReturnPressed: sheet.openRow(currentIndex)
            Keys.onEnterPressed: sheet.openRow(currentIndex)
            Keys.onSpacePressed: sheet.openRow(currentIndex)
            Keys.onUpPressed: (event) => {
                if (currentIndex <= 0)
                    field.input.forceActiveFocus(Qt.BacktabFocusReason)
                else
                    decrementCurrentIndex()
            }
            onActiveFocusChanged: if (activeFocus && currentIndex < 0 && count > 0) currentIndex = 0
            delegate: Item {
                id: row
                required property int index
                required property var modelData
                readonly property bool current: ListView.isCurrentItem && list.activeFocus
                objectName: "userRow_" + modelData.id
                width: ListView.view.width
                height: 64
                Accessible.role: Accessible.ListItem
                Accessible.name: modelData.displayName + ", @" + modelData.username
                                 + (modelData.isContact ? ", в контактах" : "") + (modelData.online ? ", в сети" : "")
                Accessible.description: "Открыть чат"
                Accessible.onPressAction: sheet.openRow(index)

                Rectangle {
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    radius: 14
                    color: row.current ? Theme.alpha(Theme.colors.primary, 0.10)
                         : rowMouse.containsMouse ? Theme.colors.hover : "transparent"
                    border.width: row.current ? 2 : 0
                    border.color: Theme.colors.primary
                }
                MouseArea {
                    id: rowMouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: { list.currentIndex = row.index; sheet.openRow(row.index) }
                }
                UserAvatar {
                    id: avatar
                    x: 20
                    anchors.verticalCenter: parent.verticalCenter
                    name: row.modelData.displayName
                    avatarUrl: row.modelData.avatarUrl.length > 0 ? "image://media/" + encodeURIComponent(row.modelData.avatarUrl) : ""
                    online: row.modelData.online
                    radius_: 23
                }
                Column {
                    anchors.left: avatar.right
                    anchors.leftMargin: 12
                    anchors.right: mark.left
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    Row {
                        width: parent.width
                        spacing: 6
                        QuenText {
                            width: Math.min(implicitWidth, parent.width - (badge.visible ? badge.width + 6 : 0))
                            text: row.modelData.displayName
                            size: 15
                            weight: 600
                            wrapMode: Text.NoWrap
                            elide: Text.ElideRight
                        }
                        BotBadge { id: badge; visible: row.modelData.isBot; anchors.verticalCenter: parent.verticalCenter }
                    }
                    QuenText {
                        width: parent.width
                        text: "@" + row.modelData.username
                        size: 13
                        color: Theme.muted
                        wrapMode: Text.NoWrap
                        elide: Text.ElideRight
                    }
                }
                Item {
                    id: mark
                    anchors.right: parent.right
                    anchors.rightMargin: 22
                    anchors.verticalCenter: parent.verticalCenter
                    width: 24
                    height: 24
                    SymbolIcon {
                        anchors.fill: parent
                        visible: search.opening !== row.modelData.id
                        name: row.modelData.isContact ? "person" : "person_add"
                        size: 24
                        color: row.modelData.isContact ? Theme.colors.accent : Theme.muted
                    }
                    Spinner {
                        anchors.fill: parent
                        visible: search.opening === row.modelData.id
                    }
                }
            }
        }
    }
}
