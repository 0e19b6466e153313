import QtQuick
import QtQuick.Window
import Tavelin.Ui
import Tavelin.LiveMessenger

// LiveConversation: one open chat. The header (picture, name, status line, actions), the
// messages over the wallpaper with date chips and paging into the past, the typing dots,
// the reply bar and the composer. The rules live in ConversationViewModel.
//     LiveConversation { state: appState; chatId: id; showBack: narrow; onBack: close() }
FocusScope {
    id: root
    property var state
    property string chatId
    // The narrow layout's back arrow, which emits back().
    property bool showBack: false
    signal back()
    readonly property alias viewModel: vm
    readonly property alias listView: list
    readonly property int scrollDuration: MessengerMotion.allowed ? 220 : 0

    ConversationViewModel {
        id: vm
        state: root.state
        chatId: root.chatId
        onNotice: (text) => Quen.notice(text)
        onBotAlert: (text) => Quen.showQuenDialog("Ответ бота", text, [{ text: "Закрыть", value: true }], null)
        onScrollBottomRequested: root._scrollBottom()
    }

    Component.onCompleted: {
        vm.open()
        composer.focusField()
    }
    // The composer takes the keyboard when the conversation gets it.
    function takeFocus() { composer.focusField() }

    // Escape outside the composer: the reply first; otherwise the key goes on up (a page or
    // the shell closes).
    Keys.onEscapePressed: (event) => { event.accepted = vm.cancelTop() }

    function notAvailable(text) { Quen.notice(text) }

    // The chat's message search; the keyboard comes back to the header's button.
    function openMessageSearch() { messageSearch.open() }
    MessageSearchSheet {
        id: messageSearch
        state: root.state
        chatId: root.chatId
    }

    // The call chooser's choice starts the call through Tavelin.LiveCalls (loaded by its
    // address at the first call); the page opens only while this conversation is still shown.
    Loader {
        id: callStarter
        objectName: "callStarter"
        active: false
        source: "qrc:/qt/qml/Tavelin/LiveCalls/qml/LiveCallStarter.qml"
    }
    Connections {
        target: vm
        function onCallRequested(video) {
            callStarter.active = true
            if (callStarter.item)
                callStarter.item.startLiveCall(root.state, root.chatId, video)
            else
                Quen.notice("Звонки пока недоступны.")
        }
    }

    // --- Header ---

    Rectangle {
        id: header
        objectName: "conversationHeader"
        width: parent.width
        height: 60
        z: 2
        color: Theme.colors.surface
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.colors.divider }

        ConversationIconButton {
            id: backButton
            objectName: "backButton"
            visible: root.showBack
            x: 6
            anchors.verticalCenter: parent.verticalCenter
            iconName: "arrow_back"
            label: "Назад"
            onClicked: root.back()
        }

        Item {
            id: titleArea
            objectName: "titleArea"
            x: root.showBack ? backButton.x + backButton.width : 18
            width: actions.x - x - 8
            height: parent.height
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: vm.title
            Accessible.description: vm.statusText
            Accessible.focusable: true
            Accessible.onPressAction: root._openChatDetails()
            Keys.onReturnPressed: root._openChatDetails()
            Keys.onEnterPressed: root._openChatDetails()
            Keys.onSpacePressed: root._openChatDetails()

            Rectangle {
                anchors.fill: parent
                anchors.topMargin: 6
                anchors.bottomMargin: 6
                anchors.leftMargin: -6
                radius: 10
                color: titleMouse.containsMouse ? Theme.colors.hover : "transparent"
                border.width: titleArea.activeFocus ? 2 : 0
                border.color: Theme.colors.accent
            }
            UserAvatar {
                id: avatar
                anchors.verticalCenter: parent.verticalCenter
                name: vm.title
                avatarUrl: vm.avatarSource
                radius_: 19
                online: vm.peerOnline
            }
            Column {
                x: avatar.width + 10
                width: parent.width - x
                anchors.verticalCenter: parent.verticalCenter
                spacing: 1
                Row {
                    width: parent.width
                    spacing: 6
                    QuenText {
                        id: titleText
                        objectName: "conversationTitle"
                        width: Math.min(implicitWidth, parent.width - (badge.visible ? badge.width + 6 : 0))
                        text: vm.title
                        size: 15
                        weight: 600
                        wrapMode: Text.NoWrap
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        Accessible.ignored: true
                    }
                    BotBadge {
                        id: badge
                        visible: vm.peerIsBot
                        anchors.verticalCenter: titleText.verticalCenter
                        badgeColor: Theme.colors.primary
                    }
                }
                QuenText {
                    objectName: "statusLine"
                    width: parent.width
                    text: vm.statusText
                    size: 11
                    wrapMode: Text.NoWrap
                    elide: Text.ElideRight
                    color: vm.statusAccented ? Theme.colors.primary : "#71717a"
                    Accessible.ignored: true
                }
            }
            MouseArea {
                id: titleMouse
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: root._openChatDetails()
            }
        }

        Row {
            id: actions
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            ConversationIconButton {
                objectName: "banButton"
                visible: vm.canBan
                iconName: "gavel"
                label: "Перманентный бан"
                tint: "#ef4444"
                onClicked: banDialog.open()
            }
            ConversationIconButton {
                id: callButton
                objectName: "callButton"
                visible: vm.canCall
                iconName: "call"
                label: "Позвонить"
                onClicked: root._chooseCall(false)
                Keys.onReturnPressed: (event) => { event.accepted = true; root._chooseCall(true) }
                Keys.onEnterPressed: (event) => { event.accepted = true; root._chooseCall(true) }
                Keys.onSpacePressed: (event) => { event.accepted = true; root._chooseCall(true) }
            }
            ConversationIconButton {
                objectName: "searchButton"
                iconName: "search"
                label: "Поиск по сообщениям"
                onClicked: root.openMessageSearch()
            }
            ConversationIconButton {
                objectName: "detailsButton"
                iconName: "info"
                label: "Информация"
                onClicked: root._openChatDetails()
            }
        }
    }

    function _openChatDetails() { notAvailable("Информация о чате пока недоступна.") }

    function _chooseCall(fromKeyboard) {
        if (fromKeyboard)
            callMenu.openFromKeyboard()
        else
            callMenu.open()
    }

    FloatingMenu {
        id: callMenu
        objectName: "callMenu"
        title: "Звонок"
        barrierName: "Закрыть меню звонка"
        parent: root.Window.window ? root.Window.window.contentItem : root
        x: (parent ? parent.width : root.width) - width - 14
        y: 52
        transformOrigin: Item.TopRight
        onChosen: (value) => vm.chooseCall(value)
        FloatingMenuSurface {
            width: 246
            FloatingActionRow { objectName: "audioCall"; iconName: "call"; text: "Аудиозвонок"; onTriggered: callMenu.choose("audio") }
            FloatingMenuDivider {}
            FloatingActionRow { objectName: "videoCall"; iconName: "videocam"; text: "Видеозвонок"; onTriggered: callMenu.choose("video") }
        }
    }

    PermanentBanDialog {
        id: banDialog
        objectName: "banDialog"
        parent: root.Window.window ? root.Window.window.contentItem : root
        peerName: vm.peerName
        onConfirmed: (reason) => vm.permanentBan(reason)
    }

    // --- Body ---

    ChatWallpaper {
        id: wallpaper
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        preferredColor: vm.wallpaperColor
        image: vm.wallpaperImage
        imageOpacity: vm.wallpaperOpacity
        shade: Theme.dark ? vm.wallpaperShadeDark : vm.wallpaperShadeLight
    }

    Item {
        id: messageArea
        anchors.top: header.bottom
        anchors.bottom: typingRow.top
        width: parent.width
        clip: true

        Spinner {
            anchors.centerIn: parent
            visible: vm.loading && vm.messageCount === 0
            width: 28
            height: 28
        }
        EmptyState {
            objectName: "emptyConversation"
            anchors.fill: parent
            visible: !vm.loading && vm.messageCount === 0
            icon: "waving_hand"
            title: "Начните разговор"
            message: "Сообщения появятся здесь и синхронизируются на ваших устройствах."
        }

        ListView {
            id: list
            objectName: "messageList"
            anchors.fill: parent
            visible: vm.messageCount > 0
            model: vm.messages
            boundsBehavior: Flickable.StopAtBounds
            // A few screens of rows stay built above and below, so a scroll seldom waits for a
            // delegate; only once the first load is done, so that opening a long chat builds
            // no more rows than a short one does.
            cacheBuffer: vm.loading ? 0 : 1200
            activeFocusOnTab: true
            keyNavigationEnabled: false
            // No current row: the keyboard stays on the list itself.
            currentIndex: -1
            Accessible.role: Accessible.List
            Accessible.name: "Сообщения"
            // Up and Down go from message to message (from the list itself: the newest in view).
            Keys.onUpPressed: root._focusRow(-1)
            Keys.onDownPressed: root._focusRow(1)
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_PageUp) {
                    list.contentY = Math.max(list.originY, list.contentY - list.height * 0.9)
                    event.accepted = true
                } else if (event.key === Qt.Key_PageDown) {
                    list.contentY = Math.min(list.originY + list.contentHeight - list.height,
                                             list.contentY + list.height * 0.9)
                    event.accepted = true
                } else if (event.key === Qt.Key_End) {
                    list.positionViewAtEnd()
                    event.accepted = true
                }
            }
            // A drag down, or a tap, takes the keyboard from the composer.
            onMovementStarted: if (composer.field.activeFocus) list.forceActiveFocus(Qt.MouseFocusReason)
            onContentYChanged: if (list.count > 0) vm._onScroll(list.contentY - list.originY)
            // A chat opens at its newest message, even before the first load has ended: the
            // cached messages show where the conversation stands, never its oldest page.
            property bool placed: false
            function placeAtEnd() {
                if (placed || count === 0)
                    return
                placed = true
                positionViewAtEnd()
            }
            onCountChanged: placeAtEnd()
            Component.onCompleted: placeAtEnd()

            header: Item {
                objectName: "pagingHeader"
                width: list.width
                height: vm.hasOlder ? 44 : 4
                Spinner {
                    anchors.centerIn: parent
                    visible: vm.hasOlder && vm.loadingOlder
                    width: 20
                    height: 20
                }
                TextButton {
                    objectName: "loadOlderButton"
                    anchors.centerIn: parent
                    visible: vm.hasOlder && !vm.loadingOlder
                    text: "Загрузить предыдущие"
                    onClicked: vm._loadOlder()
                }
            }

            delegate: Column {
                id: row
                width: list.width
                readonly property string messageId: model.messageId
                readonly property int rowIndex: index
                readonly property Item bubble: bubbleItem
                MessageDateDivider {
                    visible: vm.startsDay(index)
                    height: visible ? implicitHeight : 0
                    time: model.createdAt
                }
                MessageBubble {
                    id: bubbleItem
                    objectName: "messageBubble"
                    width: row.width
                    state: root.state
                    chatId: root.chatId
                    conversation: vm
                    onReplyRequested: (messageId) => vm.setReplyTo(messageId)
                }
            }

            NumberAnimation {
                id: scrollAnimation
                target: list
                property: "contentY"
                duration: root.scrollDuration
                easing.type: Easing.OutCubic
                onFinished: list.positionViewAtEnd()
            }
        }
        // The list's focus ring.
        Rectangle {
            anchors.fill: parent
            anchors.margins: 2
            radius: 6
            color: "transparent"
            border.width: list.activeFocus ? 2 : 0
            border.color: Theme.colors.accent
        }
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton
            propagateComposedEvents: true
            onPressed: (mouse) => {
                if (composer.field.activeFocus)
                    list.forceActiveFocus(Qt.MouseFocusReason)
                mouse.accepted = false
            }
        }
    }

    // A previous page goes in at the top as one block: the message on top of the view is noted
    // just before, and put back where it was just after, so what the user reads stays put.
    Connections {
        target: vm.messages
        function onRowsAboutToBeInserted(parent, first, last) {
            if (first === 0 && vm.loadingOlder && list.count > 0)
                root._rememberAnchor()
        }
        function onRowsInserted(parent, first, last) {
            if (first !== 0 || root._anchorId.length === 0)
                return
            // The list may hear of the new rows after this handler: then it is put back once
            // the list has them.
            if (list.count === vm.messageCount)
                root._restoreAnchor()
            else
                Qt.callLater(root._restoreAnchor)
        }
    }

    // The message on top of the view before a previous page is loaded, and where it was.
    property string _anchorId
    property real _anchorOffset: 0

    function _rememberAnchor() {
        _anchorId = ""
        // The topmost message in view (below the paging header, which is no message).
        let row = -1
        for (let y = list.contentY + 1; row < 0 && y < list.contentY + list.height; y += 8)
            row = list.indexAt(list.width / 2, y)
        if (row < 0)
            return
        const item = list.itemAtIndex(row)
        if (item === null)
            return
        _anchorId = item.messageId
        _anchorOffset = item.y - list.contentY
    }

    // After a page arrived: the remembered message goes back where it was on screen.
    function _restoreAnchor() {
        if (_anchorId.length === 0)
            return
        list.forceLayout()
        const row = vm.rowOf(_anchorId)
        _anchorId = ""
        if (row < 0)
            return
        list.positionViewAtIndex(row, ListView.Beginning)
        const item = list.itemAtIndex(row)
        // Compared with null, not negated: the compiled form of !item misreads an object here.
        if (item === null)
            return
        const top = list.originY
        const bottom = list.originY + list.contentHeight - list.height
        list.contentY = Math.max(top, Math.min(bottom, item.y - _anchorOffset))
    }

    // Moves the keyboard to the message `step` rows away from the focused one.
    function _focusRow(step) {
        let row = -1
        for (let item = root.Window.activeFocusItem; item !== null && item !== list; item = item.parent) {
            if (item.rowIndex !== undefined) {
                row = item.rowIndex
                break
            }
        }
        let next = row + step
        if (row < 0) {
            // From the list itself: the newest message in view.
            next = list.indexAt(list.width / 2, list.contentY + list.height - 2)
            if (next < 0)
                next = list.count - 1
        }
        if (next < 0 || next >= list.count)
            return
        list.positionViewAtIndex(next, ListView.Contain)
        const target = list.itemAtIndex(next)
        if (target !== null && target.bubble !== null)
            target.bubble.forceActiveFocus(Qt.TabFocusReason)
    }

    // After the next frame, the newest message, animated.
    function _scrollBottom() {
        Qt.callLater(() => {
            if (!list.visible || list.count === 0)
                return
            list.forceLayout()
            scrollAnimation.stop()
            if (root.scrollDuration === 0) {
                list.positionViewAtEnd()
                return
            }
            scrollAnimation.to = Math.max(list.originY, list.originY + list.contentHeight - list.height)
            scrollAnimation.start()
        })
    }

    Item {
        id: typingRow
        anchors.bottom: replyBar.top
        width: parent.width
        height: vm.typing ? dots.height + 8 : 0
        TypingDots {
            id: dots
            objectName: "typingDots"
            x: 12
            y: 2
            visible: vm.typing
            dotColor: Theme.colors.primary
        }
    }

    // --- Reply bar ---

    Rectangle {
        id: replyBar
        objectName: "replyBar"
        anchors.bottom: composer.top
        width: parent.width
        height: vm.replying ? 52 : 0
        visible: vm.replying
        color: Theme.colors.surface
        Rectangle { width: parent.width; height: 1; color: Theme.colors.divider }
        Rectangle {
            id: replyAccent
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            width: 3
            height: 34
            radius: 4
            color: Theme.colors.primary
        }
        Column {
            x: replyAccent.x + replyAccent.width + 10
            width: cancelReply.x - x - 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            QuenText {
                width: parent.width
                text: "Ответ " + vm.replyToSender
                size: 12
                weight: 600
                color: Theme.colors.primary
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
            }
            QuenText {
                width: parent.width
                text: vm.replyToText
                size: 11
                color: "#a1a1aa"
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        ConversationIconButton {
            id: cancelReply
            objectName: "cancelReplyButton"
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            iconName: "close"
            iconSize: 19
            label: "Отменить ответ"
            onClicked: {
                vm.cancelReply()
                composer.focusField()
            }
        }
    }

    ConversationComposer {
        id: composer
        objectName: "composer"
        anchors.bottom: parent.bottom
        width: parent.width
        vm: vm
        onAttachRequested: root.notAvailable("Отправка вложений пока недоступна.")
        onVideoNoteRequested: root.notAvailable("Видеосообщения пока недоступны.")
        onVoiceRequested: root.notAvailable("Голосовые сообщения пока недоступны.")
    }
}
