import QtQuick
import Tavelin.Ui
import Tavelin.LiveMessenger

// _SectionBody: the content of the shell's current section. 0 (and any unknown index) the
// chats, 1 the contacts, 2 the calls, 3 the settings. The shell keeps the chat search text,
// so it survives section switches; it calls focusSearch() for Ctrl+F.
FocusScope {
    id: body
    property var state: null
    property int section: 0
    property string selectedChatId: ""
    property string chatSearchText: ""
    signal chatSearchTextEdited(string text)
    signal selectRequested(string chatId)
    signal searchRequested()
    signal groupRequested()

    function focusSearch() {
        if (content.item && typeof content.item.focusSearch === "function")
            content.item.focusSearch()
    }

    Loader {
        id: content
        objectName: "sectionContent"
        anchors.fill: parent
        focus: true
        sourceComponent: body.section === 1 ? contacts
                       : body.section === 2 ? calls
                       : body.section === 3 ? settings
                       : chats
    }

    Component {
        id: chats
        ChatsSection {
            focus: true
            appState: body.state
            selectedChatId: body.selectedChatId
            searchText: body.chatSearchText
            onSearchTextEdited: (text) => body.chatSearchTextEdited(text)
            onSelectRequested: (chatId) => body.selectRequested(chatId)
            onSearchRequested: body.searchRequested()
        }
    }
    Component {
        id: contacts
        ContactsSection {
            focus: true
            appState: body.state
            onSelectRequested: (chatId) => body.selectRequested(chatId)
            onSearchRequested: body.searchRequested()
        }
    }
    // The call history of Tavelin.LiveCalls, loaded by its address so that this module does
    // not need the calls module to load its other sections.
    Component {
        id: calls
        Loader {
            objectName: "callHistory"
            focus: true
            source: "qrc:/qt/qml/Tavelin/LiveCalls/qml/CallHistorySection.qml"
            onLoaded: item.state = Qt.binding(() => body.state)
        }
    }
    Component {
        id: settings
        EmptyState {
            objectName: "settingsPlaceholder"
            icon: "settings"
            title: "Настройки"
            message: "Настройки появятся здесь."
        }
    }
}
