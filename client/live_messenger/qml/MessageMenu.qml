import QtQuick
import QtQuick.Templates as T
import Tavelin.Ui

// _MessageContextMenu in its route: the quick reactions on top, the message's actions below,
// at the bottom corner of the window on the message's side (right for one's own messages).
// `actions` are MessageActions.menuActions(id): [{key, label, icon, destructive}]. `chosen`
// reports "reaction:" + emoji or an action's key.
//     MessageMenu { isMine: true; actions: …; reactions: …; onChosen: (key) => act(key) }
// Left and Right walk the reactions, Up and Down the rows (Down from the reactions enters
// them), Enter or Space picks, Escape or a press on the barrier closes without a choice.
FloatingMenu {
    id: messageMenu
    property bool isMine: false
    property var actions: []
    property var reactions: []
    readonly property real margin: 12

    title: "Меню сообщения"
    barrierName: "Закрыть меню сообщения"
    barrierOpacity: 0.56
    parent: T.Overlay.overlay
    x: parent ? (isMine ? parent.width - width - margin : margin) : 0
    y: parent ? parent.height - height - 24 : 0
    transformOrigin: isMine ? T.Popup.BottomRight : T.Popup.BottomLeft
    width: 302

    FloatingMenuSurface {
        id: reactionStrip
        objectName: "messageMenuReactions"
        width: 302
        Item {
            width: parent.width
            height: 58
            Row {
                id: reactionRow
                anchors.centerIn: parent
                spacing: (302 - 16 - messageMenu.reactions.length * 38) / Math.max(1, messageMenu.reactions.length - 1)
                Repeater {
                    model: messageMenu.reactions
                    delegate: Rectangle {
                        id: reaction
                        objectName: "reaction" + index
                        required property string modelData
                        required property int index
                        width: 38
                        height: 42
                        radius: 12
                        activeFocusOnTab: true
                        color: reactionTap.pressed ? (Theme.dark ? Theme.alpha("white", 0.14) : Theme.alpha("black", 0.10))
                             : activeFocus || reactionHover.hovered ? (Theme.dark ? Theme.alpha("white", 0.07) : Theme.alpha("black", 0.05))
                             : "transparent"
                        border.width: activeFocus ? 2 : 0
                        border.color: Theme.colors.primary
                        Accessible.role: Accessible.Button
                        Accessible.name: "Реакция " + modelData
                        Accessible.focusable: true
                        Accessible.onPressAction: messageMenu.choose("reaction:" + modelData)
                        Keys.onReturnPressed: messageMenu.choose("reaction:" + modelData)
                        Keys.onEnterPressed: messageMenu.choose("reaction:" + modelData)
                        Keys.onSpacePressed: messageMenu.choose("reaction:" + modelData)
                        Keys.onLeftPressed: messageMenu._focusReaction(index - 1)
                        Keys.onRightPressed: messageMenu._focusReaction(index + 1)
                        Text {
                            anchors.centerIn: parent
                            text: reaction.modelData
                            font.pixelSize: 24
                            // The colour emoji font by name: the default family's fallback
                            // draws some of these in black outline glyphs instead.
                            font.family: Qt.platform.os === "windows" ? "Segoe UI Emoji"
                                       : Qt.platform.os === "osx" ? "Apple Color Emoji" : "Noto Color Emoji"
                        }
                        HoverHandler { id: reactionHover }
                        TapHandler { id: reactionTap; onTapped: messageMenu.choose("reaction:" + reaction.modelData) }
                    }
                }
            }
        }
    }

    FloatingMenuSurface {
        objectName: "messageMenuActions"
        width: 268
        x: messageMenu.isMine ? 302 - 268 : 0
        Repeater {
            model: messageMenu.actions
            delegate: Column {
                required property var modelData
                required property int index
                width: 268
                FloatingMenuDivider { visible: index > 0 }
                FloatingActionRow {
                    objectName: "menuAction_" + modelData.key
                    iconName: modelData.icon
                    text: modelData.label
                    destructive: modelData.destructive
                    onTriggered: messageMenu.choose(modelData.key)
                }
            }
        }
    }

    // Shortcuts while the menu is open: the first letters a desktop user tries.
    Shortcut { enabled: messageMenu.opened; sequences: [StandardKey.Copy]; onActivated: messageMenu.choose("copy") }
    Shortcut { enabled: messageMenu.opened; sequences: [StandardKey.Delete]; onActivated: messageMenu.choose("delete") }

    function _focusReaction(i) {
        const count = messageMenu.reactions.length
        if (count === 0)
            return
        const target = (i + count) % count
        const item = _findReaction(reactionStrip, "reaction" + target)
        if (item)
            item.forceActiveFocus(Qt.TabFocusReason)
    }
    function _findReaction(item, name) {
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = _findReaction(item.children[i], name)
            if (found)
                return found
        }
        return null
    }
}
