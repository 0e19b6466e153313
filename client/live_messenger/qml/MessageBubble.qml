import QtQuick
import Tavelin.Ui
import Tavelin.LiveMessenger

// MessageBubble: one message of a conversation, the delegate of its ListView over a
// MessageListModel (it reads the model's roles). It draws the sender, the forward and reply
// marks, the content by type, the bot's keyboard, the reactions, the edited mark, the time and
// the delivery ticks, and owns what the user does with the message: the menu (a long press, a
// right click, the context-menu key or Shift+F10), swipe to reply (touch), Ctrl+C, retrying a
// failed message, bot buttons and attachments.
//     ListView {
//         model: conversation.messages
//         delegate: MessageBubble { state: root.state; chatId: root.chatId; conversation: root.vm
//                                   onReplyRequested: (id) => root.vm.setReplyTo(id) }
//     }
// A deleted message is drawn as nothing. From `conversation` the bubble uses, when present,
// scrollToMessage(id) (a tap on a reply mark) and wallpaperColor (what the bubble stands on).
// The keyboard: the bubble is not a Tab stop of its own (a chat would make Tab walk through
// every message); the list gives it the focus as its current item (a FocusScope delegate
// with `focus: true` on the bubble), and then Tab walks its bot buttons and reactions.
FocusScope {
    id: root
    property var state
    property string chatId
    // The conversation's view-model: asked to scroll to a replied message when it can.
    property var conversation: null
    signal replyRequested(string messageId)
    // Every menu choice, after the bubble acted on it ("reply", "reaction:👍", …).
    signal actionChosen(string key)

    readonly property string messageId: model.messageId
    readonly property bool isMine: model.isMine
    readonly property bool deleted: model.deleted
    readonly property string type: model.type
    readonly property string delivery: model.delivery
    readonly property bool failed: delivery === "failed"
    readonly property bool hasAttachment: model.hasAttachment
    readonly property var keyboardRows: model.inlineKeyboard
    readonly property var reactionList: model.reactions
    readonly property bool isPicture: type === "image" && hasAttachment
    readonly property bool isFileRow: hasAttachment && (type === "file" || type === "video" || type === "voice")
    readonly property string timeText: MessengerFormat._time(model.createdAt)
    readonly property string deliveryText: !isMine ? ""
        : failed ? "не отправлено"
        : delivery === "sending" ? "отправляется"
        : model.readBy.length > 0 ? "прочитано" : "отправлено"

    // The swipe to reply: how far the bubble is pulled to the left (negative), and the share
    // of its width past which letting go replies.
    property real swipeOffset: 0
    readonly property real replyThreshold: 0.28
    readonly property bool swipePastThreshold: -swipeOffset > body.width * replyThreshold

    readonly property color inkMine: "#09090b"
    // What the bubble stands on: the conversation's background colour when it has one (it
    // reports a transparent colour for none), else the theme's default wallpaper colour.
    readonly property color wallColor: conversation && conversation.wallpaperColor !== undefined
        && conversation.wallpaperColor.a > 0
        ? conversation.wallpaperColor : (Theme.dark ? "#09090b" : "#f5f5f7")
    readonly property color contentColor: isMine ? inkMine : Theme.accent
    readonly property color textColor: isMine ? inkMine : Theme.foreground
    readonly property color quietMine: Theme.alpha("black", 0.54)
    readonly property real maxBubbleWidth: Math.max(120, width * 0.72)
    readonly property real maxContentWidth: maxBubbleWidth - 24

    width: ListView.view ? ListView.view.width : (parent ? parent.width : 400)
    height: deleted ? 0 : body.height + 8
    visible: !deleted
    // Whether the keyboard is on this bubble or inside it: its buttons are Tab stops then only.
    readonly property bool keyboardInside: activeFocus
    Accessible.role: Accessible.ListItem
    Accessible.ignored: deleted
    Accessible.name: accessibleText()
    Accessible.focusable: true

    function accessibleText() {
        const who = isMine ? "Вы" : (model.senderName.length > 0 ? model.senderName : "Собеседник")
        let parts = [who]
        if (model.forwarded)
            parts.push("переслано")
        if (model.replyToId.length > 0)
            parts.push("ответ" + (model.replySenderName.length > 0 ? " " + model.replySenderName : ""))
        parts.push(model.messageText)
        if (model.edited)
            parts.push("изменено")
        parts.push(timeText)
        if (deliveryText.length > 0)
            parts.push(deliveryText)
        return parts.join(", ")
    }

    MessageActions {
        id: actions
        state: root.state
        chatId: root.chatId
        onNoticeRequested: (text) => Quen.notice(text)
        onSaveRequested: (messageId, suggestedFile, mimeType) => root._askWhereToSave(messageId, suggestedFile)
    }

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
            event.accepted = true
            openMenu(true)
        } else if (event.matches(StandardKey.Copy)) {
            event.accepted = true
            actions.copy(messageId, textView.selectedText)
        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            openMenu(true)
        }
    }

    // The menu while it is shown: a press seen by both the text's and the bubble's handlers
    // opens it once.
    property var _menu: null

    // Opens the menu, or retries a failed message instead.
    function openMenu(fromKeyboard) {
        if (deleted || _menu)
            return
        if (!actions.opensMenu(messageId)) {
            actions.retry(messageId)
            return
        }
        const menu = menuComponent.createObject(root, {
            isMine: root.isMine,
            actions: actions.menuActions(root.messageId),
            reactions: actions.quickReactions
        })
        _menu = menu
        if (fromKeyboard)
            menu.openFromKeyboard()
        else
            menu.open()
    }

    function act(key) {
        if (key.startsWith("reaction:")) {
            actions.toggleReaction(messageId, key.substring("reaction:".length))
        } else if (key === "reply") {
            replyRequested(messageId)
        } else if (key === "forward") {
            _forward()
        } else if (key === "pin") {
            actions.togglePinned(messageId)
        } else if (key === "copy") {
            actions.copy(messageId)
        } else if (key === "delete") {
            _openFromMenu(deleteComponent.createObject(root, { isMine: root.isMine }))
        } else if (key === "edit") {
            _openFromMenu(editComponent.createObject(root, { text: model.text }))
        }
        actionChosen(key)
    }

    // A dialog that follows the menu opens while the menu is still on its way out: the keyboard
    // goes back to the bubble when the dialog closes, not to the menu's row.
    function _openFromMenu(popup) {
        popup.open()
        popup._returnFocus = root
    }

    function _forward() {
        if (actions.forwardTargetIds().length === 0) {
            Quen.notice("Нет другого чата для пересылки.")
            return
        }
        _openFromMenu(forwardComponent.createObject(root, { targets: actions.forwardTargets }))
    }

    function _openAttachment() {
        actions.openAttachment(messageId)
    }

    function _pressBotButton(row, column) {
        actions.pressBotButton(messageId, row, column)
    }

    function _askWhereToSave(id, suggestedFile) {
        const component = Qt.createComponent("SaveAttachmentDialog.qml")
        if (component.status !== Component.Ready) {
            Quen.notice("Не удалось подготовить файл.")
            return
        }
        const dialog = component.createObject(root, { selectedFile: suggestedFile })
        dialog.accepted.connect(() => { actions.saveAttachment(id, dialog.selectedFile); dialog.destroy() })
        dialog.rejected.connect(() => dialog.destroy())
        dialog.open()
    }

    Component {
        id: menuComponent
        MessageMenu {
            onChosen: (key) => root.act(key)
            onClosed: { root._menu = null; destroy() }
        }
    }
    Component {
        id: deleteComponent
        DeleteMessageDialog {
            onChosen: (answer) => actions.remove(root.messageId, answer)
            onClosed: destroy()
        }
    }
    Component {
        id: editComponent
        EditMessageDialog {
            onChosen: (text) => actions.edit(root.messageId, text)
            onClosed: destroy()
        }
    }
    Component {
        id: forwardComponent
        ForwardSheet {
            onForwardRequested: (chatIds) => actions.forward(root.messageId, chatIds)
            onClosed: destroy()
        }
    }

    // The reply arrow the swipe uncovers at the right edge.
    SymbolIcon {
        objectName: "swipeReplyArrow"
        x: root.width - 16 - width
        y: body.y + (body.height - height) / 2
        name: "reply"
        size: 27
        color: "#32ade6"
        visible: root.swipeOffset < 0
        opacity: Math.min(1, -root.swipeOffset / Math.max(1, body.width * root.replyThreshold))
        scale: root.swipePastThreshold ? 1.1 : 1
        Accessible.ignored: true
    }

    Item {
        id: body
        objectName: "bubbleBody"
        visible: !root.deleted
        width: column.width + 24
        height: column.height + 16
        x: (root.isMine ? root.width - width - 12 : 12) + root.swipeOffset

        BubbleShape {
            anchors.fill: parent
            sharpRight: root.isMine
            // The accent at 90 % over the chat's background colour, mixed here so the shape
            // can be drawn opaque.
            color: root.isMine ? Qt.tint(root.wallColor, Theme.alpha(Theme.accent, 0.9)) : (Theme.dark ? "#222228" : "#e9e9ee")
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: -3
            radius: 17
            color: "transparent"
            border.width: root.activeFocus && (root.Window.activeFocusItem === root) ? 2 : 0
            border.color: Theme.colors.primary
        }

        // The pointer: a long press or a right click opens the menu; a touch swipe to the left
        // replies once it passes 28 % of the bubble's width.
        TapHandler {
            acceptedButtons: Qt.LeftButton
            onLongPressed: root.openMenu(false)
        }
        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: root.openMenu(false)
        }
        DragHandler {
            id: swipe
            objectName: "swipeHandler"
            target: null
            xAxis.enabled: true
            yAxis.enabled: false
            acceptedDevices: PointerDevice.TouchScreen
            onTranslationChanged: if (active) root.swipeOffset = Math.max(-body.width * 0.6, Math.min(0, translation.x))
            onActiveChanged: {
                if (active) {
                    springBack.stop()
                    return
                }
                if (root.swipePastThreshold)
                    root.replyRequested(root.messageId)
                springBack.start()
            }
        }
        NumberAnimation {
            id: springBack
            target: root
            property: "swipeOffset"
            to: 0
            duration: MessengerMotion.allowed ? 180 : 0
            easing.type: Easing.OutBack
        }

        Column {
            id: column
            x: 12
            y: 8
            readonly property real natural: Math.max(senderRow.visible ? senderRow.implicitWidth : 0,
                                                      forwardRow.visible ? forwardRow.implicitWidth : 0,
                                                      replyBox.visible ? replyBox.naturalWidth : 0,
                                                      content.naturalWidth,
                                                      keyboard.visible ? Math.min(root.maxContentWidth, 280) : 0,
                                                      reactionFlow.visible ? reactionFlow.naturalWidth : 0,
                                                      footer.implicitWidth)
            width: Math.ceil(Math.min(root.maxContentWidth, natural))
            spacing: 0

            Row {
                id: senderRow
                visible: !root.isMine && model.senderName.length > 0
                spacing: 5
                bottomPadding: 3
                QuenText {
                    text: model.senderName
                    size: 11
                    weight: 600
                    color: Theme.accent
                    wrapMode: Text.NoWrap
                    elide: Text.ElideRight
                    width: Math.min(implicitWidth, root.maxContentWidth - (badge.visible ? badge.width + 5 : 0))
                }
                BotBadge {
                    id: badge
                    visible: model.senderIsBot
                    badgeColor: Theme.accent
                    anchors.verticalCenter: parent.verticalCenter
                }
            }

            Row {
                id: forwardRow
                objectName: "forwardMark"
                visible: model.forwarded
                spacing: 4
                bottomPadding: 4
                readonly property color ink: root.isMine ? root.quietMine : Theme.accent
                SymbolIcon { name: "forward"; size: 13; color: forwardRow.ink; anchors.verticalCenter: parent.verticalCenter }
                QuenText {
                    text: "Переслано"
                    size: 10
                    weight: 600
                    color: forwardRow.ink
                    wrapMode: Text.NoWrap
                }
            }

            Item {
                id: replyBox
                objectName: "replyMark"
                visible: model.replyToId.length > 0
                readonly property real naturalWidth: Math.min(root.maxContentWidth,
                    Math.max(replyTitle.implicitWidth, replyPreview.visible ? replyPreview.implicitWidth : 0) + 18)
                width: column.width
                height: replyInner.height + 6
                Rectangle {
                    width: parent.width
                    height: replyInner.height
                    radius: 7
                    color: Theme.alpha("black", 0.10)
                    clip: true
                    Rectangle {
                        width: 2
                        height: parent.height
                        color: root.isMine ? root.quietMine : Theme.accent
                    }
                }
                Column {
                    id: replyInner
                    x: 10
                    width: parent.width - 16
                    topPadding: 4
                    bottomPadding: 4
                    QuenText {
                        id: replyTitle
                        width: parent.width
                        text: model.replySenderName.length > 0 ? model.replySenderName : "Ответ на сообщение"
                        size: 10
                        weight: 600
                        color: root.isMine ? root.inkMine : Theme.accent
                        wrapMode: Text.NoWrap
                        elide: Text.ElideRight
                    }
                    QuenText {
                        id: replyPreview
                        visible: model.replyText.length > 0
                        width: parent.width
                        text: model.replyText
                        size: 10
                        color: root.isMine ? Theme.alpha("black", 0.7) : Theme.alpha(Theme.foreground, 0.75)
                        wrapMode: Text.NoWrap
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }
                }
                TapHandler {
                    onTapped: {
                        if (root.conversation && typeof root.conversation.scrollToMessage === "function")
                            root.conversation.scrollToMessage(model.replyToId)
                    }
                }
            }

            // The main content by type.
            Item {
                id: content
                readonly property real naturalWidth: root.isPicture ? picture.implicitWidth
                    : root.isFileRow ? Math.min(root.maxContentWidth, fileRow.naturalWidth)
                    : Math.min(root.maxContentWidth, textView.implicitWidth + 1)
                width: column.width
                height: root.isPicture ? picture.implicitHeight
                      : root.isFileRow ? fileRow.height : textView.height

                ChatImage {
                    id: picture
                    objectName: "chatImage"
                    visible: root.isPicture
                    source: root.isPicture
                        ? "image://media/attachment/" + encodeURIComponent(root.chatId) + "/" + encodeURIComponent(root.messageId)
                        : ""
                    pictureWidth: model.attachmentWidth
                    pictureHeight: model.attachmentHeight
                    maxSide: Math.min(320, root.maxContentWidth)
                    width: implicitWidth
                    height: implicitHeight
                    onTapped: root._openAttachment()
                    Accessible.role: Accessible.Button
                    Accessible.name: "Изображение " + model.attachmentName
                    Accessible.onPressAction: root._openAttachment()
                }

                Item {
                    id: fileRow
                    objectName: "fileRow"
                    visible: root.isFileRow
                    readonly property real naturalWidth: 28 + 8 + fileName.implicitWidth + 4
                    width: parent.width
                    height: Math.max(28, fileName.height)
                    Accessible.role: Accessible.Button
                    Accessible.name: "Открыть вложение " + model.attachmentName
                    Accessible.onPressAction: root._openAttachment()
                    SymbolIcon {
                        id: fileIcon
                        anchors.verticalCenter: parent.verticalCenter
                        name: root.type === "file" ? "description" : "play_circle"
                        size: 28
                        color: root.contentColor
                    }
                    QuenText {
                        id: fileName
                        x: fileIcon.width + 8
                        width: parent.width - x
                        anchors.verticalCenter: parent.verticalCenter
                        text: model.messageText
                        size: 14
                        weight: 500
                        color: root.textColor
                        maximumLineCount: 2
                        elide: Text.ElideRight
                    }
                    TapHandler { onTapped: root._openAttachment() }
                    HoverHandler { cursorShape: Qt.PointingHandCursor }
                }

                TextEdit {
                    id: textView
                    objectName: "messageText"
                    visible: !root.isPicture && !root.isFileRow
                    width: parent.width
                    text: visible ? model.messageText : ""
                    readOnly: true
                    selectByMouse: true
                    persistentSelection: false
                    activeFocusOnPress: false
                    wrapMode: TextEdit.Wrap
                    textFormat: TextEdit.PlainText
                    color: root.textColor
                    selectionColor: root.isMine ? Theme.alpha("black", 0.25) : Theme.alpha(Theme.accent, 0.35)
                    selectedTextColor: color
                    font.family: Theme.fontFamily
                    font.pixelSize: Math.round(14 * Theme.textScale * 100) / 100
                    Accessible.ignored: true
                    onTextChanged: actions.setLineHeight(textView.textDocument, 1.35)
                    Component.onCompleted: actions.setLineHeight(textView.textDocument, 1.35)
                    // The text takes the press for selecting; the menu still opens from here.
                    TapHandler {
                        acceptedButtons: Qt.LeftButton
                        onLongPressed: root.openMenu(false)
                    }
                    TapHandler {
                        acceptedButtons: Qt.RightButton
                        onTapped: root.openMenu(false)
                    }
                }
            }

            // The bot's keyboard.
            Column {
                id: keyboard
                objectName: "inlineKeyboard"
                visible: root.keyboardRows.length > 0
                width: column.width
                topPadding: 8
                spacing: 6
                Repeater {
                    model: root.keyboardRows
                    delegate: Row {
                        id: keyRow
                        required property var modelData
                        required property int index
                        readonly property int rowIndex: index
                        width: keyboard.width
                        spacing: 6
                        Repeater {
                            model: keyRow.modelData
                            delegate: Rectangle {
                                id: key
                                required property var modelData
                                required property int index
                                objectName: "botButton_" + keyRow.rowIndex + "_" + index
                                width: (keyRow.width - keyRow.spacing * (keyRow.modelData.length - 1)) / keyRow.modelData.length
                                height: Math.max(38, keyLabel.implicitHeight + 12)
                                radius: 10
                                activeFocusOnTab: root.keyboardInside
                                color: root.isMine ? Theme.alpha("black", keyTap.pressed ? 0.2 : 0.13)
                                                   : Theme.alpha(Theme.accent, keyTap.pressed ? 0.22 : 0.14)
                                border.width: activeFocus ? 2 : 1
                                border.color: activeFocus ? Theme.colors.primary
                                            : root.isMine ? Theme.alpha("black", 0.12) : Theme.alpha(Theme.accent, 0.28)
                                Accessible.role: modelData.url.length > 0 ? Accessible.Link : Accessible.Button
                                Accessible.name: modelData.text
                                Accessible.focusable: true
                                Accessible.onPressAction: root._pressBotButton(keyRow.rowIndex, index)
                                Keys.onReturnPressed: root._pressBotButton(keyRow.rowIndex, index)
                                Keys.onEnterPressed: root._pressBotButton(keyRow.rowIndex, index)
                                Keys.onSpacePressed: root._pressBotButton(keyRow.rowIndex, index)
                                QuenText {
                                    id: keyLabel
                                    anchors.centerIn: parent
                                    width: parent.width - 12
                                    horizontalAlignment: Text.AlignHCenter
                                    text: key.modelData.text
                                    size: 12
                                    weight: 600
                                    color: root.isMine ? root.inkMine : Theme.accent
                                    maximumLineCount: 2
                                    elide: Text.ElideRight
                                }
                                TapHandler { id: keyTap; onTapped: root._pressBotButton(keyRow.rowIndex, key.index) }
                                HoverHandler { cursorShape: Qt.PointingHandCursor }
                            }
                        }
                    }
                }
            }

            // The reactions.
            Item {
                id: reactionBox
                visible: root.reactionList.length > 0
                width: column.width
                height: reactionFlow.height + 6
                Flow {
                    id: reactionFlow
                    objectName: "reactions"
                    y: 6
                    width: parent.width
                    spacing: 4
                    readonly property real naturalWidth: {
                        let total = 0
                        for (let i = 0; i < children.length; ++i)
                            if (children[i].isChip)
                                total += children[i].implicitWidth + 4
                        return Math.min(root.maxContentWidth, Math.max(0, total - 4))
                    }
                    Repeater {
                        model: root.reactionList
                        delegate: Rectangle {
                            id: chip
                            required property var modelData
                            required property int index
                            readonly property bool isChip: true
                            objectName: "reactionChip" + index
                            implicitWidth: chipText.implicitWidth + 16
                            width: implicitWidth
                            height: 24
                            radius: 12
                            activeFocusOnTab: root.keyboardInside
                            color: modelData.mine ? Theme.alpha("white", 0.35) : Theme.alpha("black", 0.10)
                            border.width: activeFocus ? 2 : 0
                            border.color: Theme.colors.primary
                            Accessible.role: Accessible.Button
                            Accessible.name: "Реакция " + modelData.emoji + ", " + modelData.count + (modelData.mine ? ", ваша" : "")
                            Accessible.focusable: true
                            Accessible.onPressAction: actions.toggleReaction(root.messageId, modelData.emoji)
                            Keys.onReturnPressed: actions.toggleReaction(root.messageId, modelData.emoji)
                            Keys.onEnterPressed: actions.toggleReaction(root.messageId, modelData.emoji)
                            Keys.onSpacePressed: actions.toggleReaction(root.messageId, modelData.emoji)
                            QuenText {
                                id: chipText
                                anchors.centerIn: parent
                                text: chip.modelData.emoji + " " + chip.modelData.count
                                size: 11
                                color: root.textColor
                                wrapMode: Text.NoWrap
                            }
                            TapHandler { onTapped: actions.toggleReaction(root.messageId, chip.modelData.emoji) }
                        }
                    }
                }
            }

            // The footer: edited, time, delivery.
            Row {
                id: footer
                objectName: "footer"
                x: column.width - width
                topPadding: 3
                spacing: 4
                readonly property color ink: root.isMine ? root.quietMine : "#71717a"
                QuenText {
                    anchors.verticalCenter: deliveryIcon.verticalCenter
                    text: (model.edited ? "изменено  " : "") + root.timeText
                    size: 9
                    color: footer.ink
                    wrapMode: Text.NoWrap
                }
                SymbolIcon {
                    id: deliveryIcon
                    objectName: "deliveryIcon"
                    visible: root.isMine
                    readonly property string state_: root.failed ? "failed"
                        : root.delivery === "sending" ? "sending"
                        : model.readBy.length > 0 ? "read" : "sent"
                    name: state_ === "failed" ? "error" : state_ === "sending" ? "schedule" : state_ === "read" ? "done_all" : "check"
                    size: 13
                    color: root.failed ? "#b3261e" : footer.ink
                    Accessible.role: root.failed ? Accessible.Button : Accessible.Graphic
                    Accessible.name: root.failed ? "Повторить отправку" : root.deliveryText
                    Accessible.onPressAction: if (root.failed) actions.retry(root.messageId)
                    TapHandler { enabled: root.failed; onTapped: actions.retry(root.messageId) }
                }
            }
        }
    }
}
