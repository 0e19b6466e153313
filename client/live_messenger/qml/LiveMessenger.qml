import QtQuick
import QtQuick.Window
import Tavelin.Ui
import Tavelin.LiveMessenger

// LiveMessenger: the screen a signed-in user lives in. Four sections (chats, contacts, calls,
// settings) and the open chat: side by side from 850 pixels of width, one at a time below
// that. Over the layout lie the call banners' layer and the in-app notification card.
//     LiveMessenger { state: bridge.appState; onSignOutRequested: … }
// Keyboard: Tab walks the bar or header, the section, then the footer or bottom bar; Ctrl+F
// goes to the chat search; Escape takes the card away.
FocusScope {
    id: messenger
    objectName: "liveMessenger"
    property var state: null                    // AppState
    // Who is signed in, shown beside the sign-out in the settings section.
    property string userName
    property string userAvatarUrl
    readonly property alias shell: shellModel    // LiveMessengerViewModel
    readonly property bool wide: width >= 850
    readonly property bool motion: MessengerMotion.allowed
    // The system's insets (none on the desktop).
    property real topInset: 0
    property real bottomInset: 0
    // The call banners' layer: lies over everything but the notification card.
    readonly property alias callBannerLayer: callBanners
    readonly property Item notificationCard: notificationArea.card
    signal signOutRequested()

    LiveMessengerViewModel {
        id: shellModel
        objectName: "liveMessengerViewModel"
        state: messenger.state
        motionAllowed: MessengerMotion.allowed
    }

    // "Новый чат" and "Новая группа": the chat either sheet returns is selected.
    function openSearch() { userSearch.open() }
    function openGroup() { groupCreate.open() }
    UserSearchSheet {
        id: userSearch
        objectName: "userSearchSheet"
        state: messenger.state
        onChatChosen: (chatId) => shellModel.select(chatId)
    }
    GroupCreateSheet {
        id: groupCreate
        objectName: "groupCreateSheet"
        state: messenger.state
        onChatChosen: (chatId) => shellModel.select(chatId)
    }

    // The chats section's body of whichever layout shows, for the search shortcut.
    function chatsBody() {
        const layout = layoutLoader.item
        return layout ? layout.chatsBody : null
    }
    function focusSearch() {
        if (!wide && shellModel.hasSelectedChat)
            return false
        shellModel.section = 0
        const body = chatsBody()
        if (body && typeof body.focusSearch === "function")
            Qt.callLater(() => { const b = messenger.chatsBody(); if (b) b.focusSearch() })
        return true
    }
    Shortcut {
        sequences: [StandardKey.Find]
        context: Qt.WindowShortcut
        enabled: messenger.visible
        onActivated: messenger.focusSearch()
    }
    // Escape takes the card away; without one, on the narrow layout it closes the open chat.
    Keys.onEscapePressed: (event) => {
        if (shellModel.hasNotification) {
            shellModel.dismissNotification()
            event.accepted = true
        } else if (!messenger.wide && shellModel.hasSelectedChat) {
            shellModel.closeSelectedChat()
            event.accepted = true
        } else {
            event.accepted = false
        }
    }

    // 1. The layout for the width.
    Loader {
        id: layoutLoader
        objectName: "layout"
        anchors.fill: parent
        focus: true
        sourceComponent: messenger.wide ? wideLayout : narrowLayout
    }

    Component {
        id: wideLayout
        Item {
            objectName: "wideLayout"
            readonly property Item chatsBody: shellModel.section === 0 ? pane.body : null
            NavigationPane {
                id: pane
                width: 370
                height: parent.height
                shell: shellModel
                state: messenger.state
                userName: messenger.userName
                userAvatarUrl: messenger.userAvatarUrl
                onSearchRequested: messenger.openSearch()
                onGroupRequested: messenger.openGroup()
                onSignOutRequested: messenger.signOutRequested()
            }
            Rectangle {
                objectName: "paneDivider"
                x: 370
                width: 1
                height: parent.height
                color: Theme.colors.divider
            }
            Item {
                objectName: "rightPane"
                x: 371
                width: parent.width - 371
                height: parent.height
                DesktopWelcome {
                    anchors.fill: parent
                    visible: !shellModel.hasSelectedChat
                }
                // Keyed by the chat id: another chat builds a fresh conversation.
                Repeater {
                    model: shellModel.hasSelectedChat ? [shellModel.selectedChatId] : []
                    delegate: LiveConversation {
                        required property string modelData
                        objectName: "conversation"
                        width: parent ? parent.width : 0
                        height: parent ? parent.height : 0
                        state: messenger.state
                        chatId: modelData
                        showBack: false
                    }
                }
            }
        }
    }

    Component {
        id: narrowLayout
        Item {
            id: narrow
            objectName: "narrowLayout"
            readonly property Item chatsBody: sectionSlots.count > 0 && sectionSlots.itemAt(0)
                                              ? sectionSlots.itemAt(0).body : null

            Item {
                id: home
                objectName: "narrowHome"
                anchors.fill: parent
                visible: !shellModel.hasSelectedChat

                Rectangle {
                    id: topBar
                    objectName: "topBar"
                    width: parent.width
                    height: messenger.topInset + 56
                    color: Theme.colors.surface
                    Row {
                        x: 16
                        y: messenger.topInset + (56 - 32) / 2
                        spacing: 10
                        QuenLogo { size: 32 }
                        QuenText {
                            objectName: "topBarTitle"
                            anchors.verticalCenter: parent.verticalCenter
                            text: shellModel.sectionTitle
                            size: 18
                            weight: 600
                            color: Theme.colors.titleText
                            wrapMode: Text.NoWrap
                            Accessible.role: Accessible.Heading
                            Accessible.name: text
                        }
                    }
                    Row {
                        anchors.right: parent.right
                        anchors.rightMargin: 8
                        y: messenger.topInset + 8
                        ShellIconButton {
                            objectName: "topGroupButton"
                            visible: shellModel.section === 0 && narrow.width >= 350
                            iconName: "group_add"
                            iconSize: 21
                            toolTip: "Создать группу"
                            onClicked: messenger.openGroup()
                        }
                        ShellIconButton {
                            objectName: "topNewChatButton"
                            visible: shellModel.section === 0
                            iconName: "edit_square"
                            iconSize: 21
                            toolTip: "Новый чат"
                            onClicked: messenger.openSearch()
                        }
                        UserAvatar {
                            objectName: "homeAvatar"
                            visible: shellModel.section === 3
                            anchors.verticalCenter: parent.verticalCenter
                            name: messenger.userName
                            avatarUrl: messenger.userAvatarUrl
                            radius_: 15
                            Accessible.role: Accessible.Graphic
                            Accessible.name: "Фото профиля"
                        }
                        ShellIconButton {
                            objectName: "signOutButton"
                            visible: shellModel.section === 3
                            iconName: "logout"
                            iconSize: 21
                            toolTip: "Выйти"
                            iconColor: Theme.colors.error
                            onClicked: messenger.signOutRequested()
                        }
                    }
                    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.colors.divider }
                }

                // The sections cross-fade over 220 ms, the new one sliding in from 2.5 % of
                // the width to the right. Each is built when first shown and then kept.
                Item {
                    id: sections
                    objectName: "narrowSections"
                    anchors.top: topBar.bottom
                    anchors.bottom: bottomBar.top
                    width: parent.width
                    clip: true
                    Repeater {
                        id: sectionSlots
                        model: 4
                        delegate: Item {
                            id: slot
                            required property int index
                            readonly property bool current: shellModel.section === index
                            property bool visited: current
                            readonly property Item body: loader.item
                            objectName: "sectionSlot" + index
                            width: sections.width
                            height: sections.height
                            visible: opacity > 0
                            opacity: current ? 1 : 0
                            onCurrentChanged: {
                                if (current)
                                    visited = true
                                fade.stop()
                                slideIn.stop()
                                if (!messenger.motion) {
                                    opacity = current ? 1 : 0
                                    x = 0
                                    return
                                }
                                fade.to = current ? 1 : 0
                                fade.easing.type = current ? Easing.OutCubic : Easing.InCubic
                                fade.start()
                                if (current)
                                    slideIn.start()
                                else
                                    x = 0
                            }
                            NumberAnimation { id: fade; target: slot; property: "opacity"; duration: 220 }
                            NumberAnimation {
                                id: slideIn
                                target: slot
                                property: "x"
                                from: sections.width * 0.025
                                to: 0
                                duration: 220
                                easing.type: Easing.OutCubic
                            }
                            Loader {
                                id: loader
                                anchors.fill: parent
                                active: slot.visited
                                sourceComponent: SectionBody {
                                    objectName: "sectionBody"
                                    state: messenger.state
                                    section: slot.index
                                    selectedChatId: shellModel.selectedChatId
                                    chatSearchText: shellModel.chatSearchText
                                    onChatSearchTextEdited: (text) => shellModel.chatSearchText = text
                                    onSelectRequested: (chatId) => shellModel.select(chatId)
                                    onSearchRequested: messenger.openSearch()
                                    onGroupRequested: messenger.openGroup()
                                }
                            }
                        }
                    }
                }

                QuenBottomBar {
                    id: bottomBar
                    anchors.bottom: parent.bottom
                    width: parent.width
                    bottomInset: messenger.bottomInset
                    section: shellModel.section
                    onSelect: (index) => shellModel.section = index
                }
            }

            // The open chat takes the whole screen; a swipe from the left edge closes it.
            Repeater {
                model: shellModel.hasSelectedChat ? [shellModel.selectedChatId] : []
                delegate: EdgeSwipeBack {
                    id: swipeBack
                    required property string modelData
                    objectName: "chat-" + modelData
                    width: narrow.width
                    height: narrow.height
                    onBack: shellModel.closeSelectedChat()
                    ChatTransition {
                        width: swipeBack.width
                        height: swipeBack.height
                        closing: shellModel.closing
                        LiveConversation {
                            objectName: "conversation"
                            width: parent.width
                            height: parent.height
                            state: messenger.state
                            chatId: swipeBack.modelData
                            showBack: true
                            onBack: shellModel.closeSelectedChat()
                        }
                    }
                }
            }
        }
    }

    // 2. The call banners: the incoming call's, else the active call's, never both; and the
    // ringing. From Tavelin.LiveCalls, loaded by its address.
    Item {
        id: callBanners
        objectName: "callBannerLayer"
        anchors.fill: parent
        Loader {
            objectName: "callBanners"
            anchors.fill: parent
            source: "qrc:/qt/qml/Tavelin/LiveCalls/qml/CallBanners.qml"
            onLoaded: {
                item.state = Qt.binding(() => messenger.state)
                item.topInset = Qt.binding(() => messenger.topInset)
            }
        }
    }

    // 3. The in-app notification area: 12 pixels in from the sides at the top; at most 460
    // wide on a wide window, centred.
    Item {
        id: notificationArea
        objectName: "notificationArea"
        property Item card: null
        x: (parent.width - width) / 2
        y: messenger.topInset + 12
        width: Math.min(parent.width - 24, 460)
        height: card ? card.height : 0

        Item {
            objectName: "no-notification"
            visible: notificationArea.card === null
        }

        function sync() {
            const shown = shellModel.hasNotification ? shellModel.notification : null
            const id = shown ? shown.id : ""
            if (card && card.messageId === id && !card.leaving)
                return
            if (card) {
                card.leave()
                card = null
            }
            if (!shown)
                return
            card = notificationComponent.createObject(notificationArea, {
                messageId: shown.id, title: shown.title, body: shown.body, time: shown.time,
                avatarUrl: shown.avatarSource.toString(), name: shown.name,
                backdrop: layoutLoader
            })
            card.enter()
        }
        Connections {
            target: shellModel
            function onNotificationChanged() { notificationArea.sync() }
        }
        Component {
            id: notificationComponent
            MessageNotification {
                width: notificationArea.width
                onTapped: shellModel.tapNotification()
                onDismissed: shellModel.dismissNotification()
            }
        }
    }

    // The notification that launched the application, once the first frame is up.
    property bool _pendingPushChecked: false
    Connections {
        target: messenger.Window.window
        enabled: !messenger._pendingPushChecked
        function onFrameSwapped() {
            messenger._pendingPushChecked = true
            shellModel.checkPendingPush()
        }
    }
}
