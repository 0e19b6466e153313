import QtQuick
import Tavelin.Ui
import Tavelin.LiveMessenger

// MessageSearchSheet ("Поиск · " + the chat's title): the messages of one chat that contain
// the typed text, 88 % of the window's height. Typing waits 350 ms after the last key; a row
// (tap, Enter or Space) shows the whole message in a dialog and the sheet stays open. Down
// walks from the field into the results and Up from the first result back; Escape or the
// close button close it.
//     MessageSearchSheet { state: appState; chatId: id }
SearchSheetFrame {
    id: sheet
    objectName: "messageSearchSheet"
    property var state: null                    // AppState
    property string chatId
    readonly property alias viewModel: search
    title: "Поиск · " + search.title
    heightShare: 0.88
    initialFocus: field.input

    MessageSearchViewModel {
        id: search
        state: sheet.state
        chatId: sheet.chatId
        onFailed: (message) => Quen.notice(message)
    }

    onAboutToShow: {
        field.text = ""
        search.open()
    }
    onClosed: search.close()

    function showRow(index) {
        if (index < 0 || index >= search.count)
            return
        const hit = search.results[index]
        messageDialog.show(hit.senderName, hit.text)
    }

    SheetSearchField {
        id: field
        objectName: "messageSearchField"
        x: 20
        width: parent.width - 40
        hint: "Текст сообщения"
        busy: search.busy
        onEdited: (text) => search.text = text
        onDownPressed: if (list.count > 0) { list.currentIndex = 0; list.forceActiveFocus(Qt.TabFocusReason) }
        onAccepted: sheet.showRow(list.currentIndex >= 0 ? list.currentIndex : 0)
    }

    Item {
        anchors.fill: parent
        anchors.topMargin: field.height + 16

        EmptyState {
            objectName: "messageSearchError"
            anchors.fill: parent
            visible: search.errorText.length > 0
            icon: "cloud_off"
            title: "Поиск недоступен"
            message: search.errorText
        }
        EmptyState {
            objectName: "messageSearchEmpty"
            anchors.fill: parent
            visible: search.errorText.length === 0 && search.hasQuery && search.count === 0 && !search.busy
            icon: "search_off"
            title: "Совпадений нет"
            message: "Попробуйте другой запрос."
        }
        QuenText {
            objectName: "messageSearchHint"
            x: 20
            y: 8
            width: parent.width - 40
            visible: search.errorText.length === 0 && !search.hasQuery
            text: "Введите минимум два символа"
            size: 14
            color: Theme.muted
        }
        ListView {
            id: list
            objectName: "messageSearchResults"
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
            Accessible.name: "Найденные сообщения"
            Keys.onReturnPressed: sheet.showRow(currentIndex)
            Keys.onEnterPressed: sheet.showRow(currentIndex)
            Keys.onSpacePressed: sheet.showRow(currentIndex)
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
                objectName: "messageRow_" + modelData.id
                width: ListView.view.width
                height: Math.max(64, texts.implicitHeight + 20)
                Accessible.role: Accessible.ListItem
                Accessible.name: modelData.senderName + ", " + modelData.date + ": " + modelData.text
                Accessible.description: "Показать сообщение"
                Accessible.onPressAction: sheet.showRow(index)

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
                    onClicked: { list.currentIndex = row.index; sheet.showRow(row.index) }
                }
                UserAvatar {
                    id: avatar
                    x: 20
                    anchors.verticalCenter: parent.verticalCenter
                    name: row.modelData.senderName
                    avatarUrl: row.modelData.senderAvatarUrl.length > 0 ? "image://media/" + encodeURIComponent(row.modelData.senderAvatarUrl) : ""
                    radius_: 23
                }
                Column {
                    id: texts
                    anchors.left: avatar.right
                    anchors.leftMargin: 12
                    anchors.right: date.left
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 2
                    QuenText {
                        width: parent.width
                        text: row.modelData.senderName
                        size: 15
                        weight: 600
                        wrapMode: Text.NoWrap
                        elide: Text.ElideRight
                    }
                    QuenText {
                        width: parent.width
                        text: row.modelData.text
                        size: 13
                        color: Theme.muted
                        maximumLineCount: 2
                        wrapMode: Text.Wrap
                        elide: Text.ElideRight
                    }
                }
                QuenText {
                    id: date
                    anchors.right: parent.right
                    anchors.rightMargin: 22
                    anchors.top: texts.top
                    text: row.modelData.date
                    size: 12
                    color: Theme.muted
                    wrapMode: Text.NoWrap
                }
            }
        }
    }

    MessageTextDialog { id: messageDialog }
}
