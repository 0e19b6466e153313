import QtQuick
import Tavelin.Ui
import Tavelin.LiveMessenger

// _ChatTile: one chat of the list, the delegate of a ListView over ChatListModel (it reads
// the model's roles). A tap, Enter or Space opens the chat; a long press, a right click, the
// context-menu key or Shift+F10 open its menu. Screen readers hear the title, the last
// message, its time and the unread count.
Item {
    id: tile
    // The row's item in the view's model, for its index when it is needed; it is set once per
    // build, while a required index would be rewritten on every tile as rows move.
    required property var model
    required property string chatId
    required property string title
    required property string avatarUrl
    required property string type
    required property bool pinned
    required property bool favorite
    required property bool peerOnline
    required property bool peerIsBot
    required property bool hasLastMessage
    required property var lastMessageAt
    required property bool lastMessageMine
    required property string lastMessageSender
    required property string lastMessageDelivery
    required property string preview
    required property bool typing
    required property string draft
    required property string unreadBadge
    required property int unreadCount

    property bool selected: false
    // The messenger's own motion check (the platform's wish for less motion).
    property bool motionAllowed: MessengerMotion.allowed
    signal activated()
    signal menuRequested(real x, real y)

    readonly property string timeText: hasLastMessage ? MessengerFormat._shortTime(lastMessageAt, MessengerFormat.now) : ""
    // What the second line says: typing beats a draft, a draft beats the last message.
    readonly property string lineKind: typing ? "typing" : draft.length > 0 ? "draft" : "message"
    readonly property string senderPrefix: lastMessageSender.length > 0 && lineKind === "message"
                                           ? lastMessageSender + ": " : ""
    readonly property string deliveryText: lastMessageDelivery === "read" ? "прочитано"
                                         : lastMessageDelivery === "sent" ? "отправлено"
                                         : lastMessageDelivery === "sending" ? "отправляется"
                                         : lastMessageDelivery === "failed" ? "не отправлено" : ""
    readonly property string lineText: lineKind === "typing" ? "печатает…"
                                     : lineKind === "draft" ? "Черновик: " + draft
                                     : senderPrefix + preview

    width: ListView.view ? ListView.view.width : 360
    height: 72
    activeFocusOnTab: false
    Accessible.role: Accessible.ListItem
    Accessible.name: {
        const parts = [title]
        if (pinned) parts.push("закреплён")
        if (favorite) parts.push("в избранном")
        if (peerIsBot) parts.push("бот")
        parts.push(lineText)
        if (lineKind === "message" && deliveryText.length > 0) parts.push(deliveryText)
        if (timeText.length > 0) parts.push(timeText)
        if (unreadCount > 0) parts.push("непрочитанных: " + unreadBadge)
        return parts.join(", ")
    }
    Accessible.selected: selected
    Accessible.focusable: true
    Accessible.onPressAction: tile.activated()

    Keys.onReturnPressed: (event) => { event.accepted = true; tile.activated() }
    Keys.onEnterPressed: (event) => { event.accepted = true; tile.activated() }
    Keys.onSpacePressed: (event) => { event.accepted = true; tile.activated() }
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
            event.accepted = true
            tile.menuRequested(tile.width / 2, tile.height / 2)
        }
    }

    // _StaggeredChatEntry: the first build fades and slides the tile in, later ones a bit later.
    property real entry: motionAllowed ? 0 : 1
    Component.onCompleted: {
        if (!motionAllowed)
            return
        entryAnimation.duration = 230 + 28 * Math.max(0, Math.min(6, tile.model.index))
        entryAnimation.start()
    }
    NumberAnimation {
        id: entryAnimation
        target: tile
        property: "entry"
        from: 0
        to: 1
        duration: 230
        easing.type: Easing.OutCubic
    }

    HoverHandler { id: hover }

    QuenPressScale {
        id: press
        objectName: "tilePress"
        width: parent.width
        height: parent.height
        onTapped: tile.activated()
        // The menu opens where the mouse is, or in the middle after a touch.
        onLongPressed: tile.menuRequested(hover.hovered ? hover.point.position.x : width / 2,
                                          hover.hovered ? hover.point.position.y : height / 2)
        onSecondaryTapped: tile.menuRequested(hover.hovered ? hover.point.position.x : width / 2,
                                              hover.hovered ? hover.point.position.y : height / 2)

        Item {
            id: face
            width: press.width
            height: press.height
            opacity: tile.entry
            transform: Translate { y: 12 * (1 - tile.entry) }

            Rectangle {
                anchors.fill: parent
                anchors.leftMargin: 6
                anchors.rightMargin: 6
                radius: 14
                color: tile.selected ? Theme.alpha(Theme.colors.accent, 0.11)
                     : hover.hovered ? Theme.colors.hover : "transparent"
                Behavior on color { enabled: tile.motionAllowed; ColorAnimation { duration: 180; easing.type: Easing.OutCubic } }
                border.width: tile.activeFocus ? 2 : 0
                border.color: Theme.colors.primary
            }

            UserAvatar {
                id: avatar
                x: 14
                anchors.verticalCenter: parent.verticalCenter
                name: tile.title
                avatarUrl: tile.avatarUrl.length > 0 ? "image://media/" + encodeURIComponent(tile.avatarUrl) : ""
                radius_: 23
                online: tile.peerOnline
            }

            // First line: marks, title, bot badge, time.
            Item {
                id: firstLine
                anchors.left: avatar.right
                anchors.leftMargin: 12
                anchors.right: parent.right
                anchors.rightMargin: 18
                y: 14
                height: 22
                Row {
                    id: marks
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 3
                    // The rarer marks are made only when shown: a list builds many tiles at once.
                    Loader {
                        active: tile.pinned
                        visible: active
                        sourceComponent: Component {
                            SymbolIcon { objectName: "pinMark"; name: "keep-fill"; size: 15; color: Theme.colors.accent }
                        }
                    }
                    Loader {
                        active: tile.favorite
                        visible: active
                        sourceComponent: Component {
                            SymbolIcon { objectName: "favoriteMark"; name: "star-fill"; size: 15; color: Theme.colors.accent }
                        }
                    }
                }
                QuenText {
                    id: titleText
                    anchors.left: marks.right
                    anchors.leftMargin: marks.width > 0 ? 5 : 0
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, parent.width - x - (badge.active ? badge.width + 6 : 0)
                                    - timeRow.width - 8)
                    text: tile.title
                    size: 15
                    weight: 700
                    wrapMode: Text.NoWrap
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Loader {
                    id: badge
                    active: tile.peerIsBot
                    visible: active
                    anchors.left: titleText.right
                    anchors.leftMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    sourceComponent: Component { BotBadge { badgeColor: Theme.colors.accent } }
                }
                Row {
                    id: timeRow
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 3
                    Loader {
                        anchors.verticalCenter: parent.verticalCenter
                        active: tile.lastMessageDelivery.length > 0 && tile.lineKind === "message"
                        visible: active
                        sourceComponent: Component {
                            SymbolIcon {
                                objectName: "deliveryMark"
                                name: tile.lastMessageDelivery === "read" ? "done_all"
                                    : tile.lastMessageDelivery === "sending" ? "schedule"
                                    : tile.lastMessageDelivery === "failed" ? "error" : "check"
                                size: 15
                                color: tile.lastMessageDelivery === "failed" ? Theme.colors.error
                                     : tile.lastMessageDelivery === "read" ? Theme.colors.accent : Theme.muted
                            }
                        }
                    }
                    QuenText {
                        id: time
                        anchors.verticalCenter: parent.verticalCenter
                        text: tile.timeText
                        size: 12
                        color: tile.unreadCount > 0 ? Theme.colors.accent : Theme.muted
                        wrapMode: Text.NoWrap
                    }
                }
            }

            // Second line: the preview (or typing, or the draft) and the unread badge.
            Item {
                anchors.left: firstLine.left
                anchors.right: firstLine.right
                anchors.top: firstLine.bottom
                anchors.topMargin: 4
                height: 20
                QuenText {
                    objectName: "previewText"
                    anchors.left: parent.left
                    anchors.right: unread.visible ? unread.left : parent.right
                    anchors.rightMargin: unread.visible ? 8 : 0
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: tile.lineKind === "draft" ? tile.draft : tile.lineKind === "typing" ? tile.lineText : tile.preview
                    color: tile.lineKind === "typing" ? Theme.colors.accent : Theme.muted
                    size: 13.5
                    wrapMode: Text.NoWrap
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    leftPadding: prefix.visible ? prefix.implicitWidth : 0
                    QuenText {
                        id: prefix
                        visible: text.length > 0
                        text: tile.lineKind === "draft" ? "Черновик: " : tile.senderPrefix
                        color: tile.lineKind === "draft" ? Theme.colors.error : Theme.foreground
                        size: 13.5
                        wrapMode: Text.NoWrap
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                Rectangle {
                    id: unread
                    objectName: "unreadBadge"
                    visible: tile.unreadCount > 0
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    height: 20
                    width: Math.max(20, count.implicitWidth + 12)
                    radius: 10
                    color: Theme.colors.accent
                    QuenText {
                        id: count
                        anchors.centerIn: parent
                        text: tile.unreadBadge
                        size: 11.5
                        height_: 1.0 // centred in the pill: no leading below the line
                        weight: 700
                        color: Theme.onAccent
                        wrapMode: Text.NoWrap
                    }
                }
            }
        }
    }
}
