import QtQuick
import Tavelin.Ui
import Tavelin.LiveMessenger

// _SectionBody (a plain stand-in until the chat list arrives): the chats as a searchable list
// of titles, and an empty state for the other sections.
Item {
    id: body
    property var state: null
    property int section: 0
    property string selectedChatId
    property string chatSearchText
    signal chatSearchTextEdited(string text)
    signal selectRequested(string chatId)
    signal searchRequested()
    signal groupRequested()

    function focusSearch() {
        if (section === 0 && search.visible)
            searchInput.forceActiveFocus(Qt.ShortcutFocusReason)
    }

    LiveMessengerViewModel { id: lists; state: body.state }

    SearchBox {
        id: search
        objectName: "chatSearch"
        visible: body.section === 0
        x: 12
        y: 4
        width: parent.width - 24
        hint: "Поиск"
        text: body.chatSearchText
        onEdited: (text) => body.chatSearchTextEdited(text)
    }
    readonly property Item searchInput: {
        for (let i = 0; i < search.children.length; ++i)
            if (search.children[i].objectName === "searchBoxInput")
                return search.children[i]
        return search
    }

    ListView {
        id: list
        objectName: "chatList"
        visible: body.section === 0
        anchors.top: search.bottom
        anchors.topMargin: 8
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        activeFocusOnTab: true
        keyNavigationEnabled: true
        Accessible.role: Accessible.List
        Accessible.name: "Чаты"
        readonly property string query: body.chatSearchText.trim().toLowerCase()
        model: lists.chats.filter(c => query.length === 0 || c.title.toLowerCase().indexOf(query) >= 0)
        delegate: Rectangle {
            id: row
            required property var modelData
            required property int index
            readonly property bool current: modelData.id === body.selectedChatId
            width: ListView.view.width
            height: 56
            color: current ? Theme.alpha(Theme.colors.primary, 0.12)
                 : rowMouse.containsMouse ? Theme.colors.hover : "transparent"
            border.width: ListView.isCurrentItem && list.activeFocus ? 2 : 0
            border.color: Theme.colors.accent
            Accessible.role: Accessible.ListItem
            Accessible.name: modelData.title
            Accessible.selected: current
            Keys.onReturnPressed: body.selectRequested(modelData.id)
            Avatar {
                id: avatar
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                name: row.modelData.title
                radius_: 20
            }
            QuenText {
                anchors.left: avatar.right
                anchors.leftMargin: 12
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                text: row.modelData.title
                size: 15
                weight: 500
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
                textFormat: Text.PlainText
            }
            MouseArea {
                id: rowMouse
                anchors.fill: parent
                hoverEnabled: true
                onClicked: body.selectRequested(row.modelData.id)
            }
        }
        Keys.onReturnPressed: if (currentItem) body.selectRequested(currentItem.modelData.id)
        Keys.onEnterPressed: if (currentItem) body.selectRequested(currentItem.modelData.id)
    }

    EmptyState {
        objectName: "sectionEmptyState"
        anchors.fill: parent
        visible: body.section !== 0
        icon: ["chat_bubble", "group", "call", "settings"][body.section]
        title: ["", "Контакты", "Звонков пока нет", "Настройки"][body.section]
        message: ["", "Здесь появятся ваши контакты.", "Здесь появится история звонков.",
                  "Настройки появятся в следующей версии."][body.section]
    }
}
