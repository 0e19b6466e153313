import QtQuick
import QtQuick.Templates as T
import Tavelin.Ui
import Tavelin.LiveMessenger

// _chatMenu: the chat tile's menu, a floating panel with a drag handle over a dimmed barrier,
// at the bottom of the window. The sheet closes before the chosen action runs; a dismissal
// does nothing. Opened from the keyboard, the first row has the focus ring.
//     ChatMenu { id: menu; onChosen: (action) => ... }
//     menu.show(chatId, title, pinned, favorite, fromKeyboard, pointInWindow)
// `chosen` reports "pin", "unpin", "favorite", "unfavorite", "archive" or "delete"; `chatId`
// still names the chat then.
FloatingMenu {
    id: menu
    property string chatId
    property string chatTitle
    property bool pinned: false
    property bool favorite: false
    readonly property Item windowItem: parent

    parent: T.Overlay.overlay
    title: "Действия с чатом " + chatTitle
    barrierName: "Закрыть меню чата"
    barrierOpacity: 0.66
    // On a wide window the panel floats beside the tile (`anchor`, in window coordinates); on
    // a phone it stands at the bottom.
    readonly property bool wide: windowItem ? windowItem.width >= 850 : false
    property point anchor: Qt.point(0, 0)
    x: !windowItem ? 0
       : wide ? Math.round(Math.max(12, Math.min(anchor.x, windowItem.width - width - 12)))
       : Math.round((windowItem.width - width) / 2)
    y: !windowItem ? 0
       : wide ? Math.round(Math.max(12, Math.min(anchor.y, windowItem.height - height - 12)))
       : windowItem.height - height - 16

    function show(id, name, isPinned, isFavorite, fromKeyboard, at) {
        chatId = id
        chatTitle = name
        pinned = isPinned
        favorite = isFavorite
        anchor = at !== undefined ? at : Qt.point(0, 0)
        if (fromKeyboard)
            openFromKeyboard()
        else
            open()
    }

    FloatingMenuSurface {
        objectName: "chatMenuSurface"
        width: menu.wide ? 300 : Math.min(360, (menu.windowItem ? menu.windowItem.width : 360) - 24)
        Item {
            width: parent.width
            height: 18
            Rectangle {
                anchors.centerIn: parent
                width: 36
                height: 4
                radius: 2
                color: Theme.dark ? Theme.alpha("white", 0.24) : Theme.alpha("black", 0.18)
            }
        }
        FloatingActionRow {
            objectName: "chatMenuPin"
            iconName: menu.pinned ? "keep-fill" : "keep"
            text: menu.pinned ? "Открепить" : "Закрепить"
            onTriggered: menu.choose(menu.pinned ? "unpin" : "pin")
        }
        FloatingMenuDivider {}
        FloatingActionRow {
            objectName: "chatMenuFavorite"
            iconName: menu.favorite ? "star-fill" : "star"
            text: menu.favorite ? "Убрать из избранного" : "В избранное"
            onTriggered: menu.choose(menu.favorite ? "unfavorite" : "favorite")
        }
        FloatingMenuDivider {}
        FloatingActionRow {
            objectName: "chatMenuArchive"
            iconName: "archive"
            text: "Скрыть в архиве"
            onTriggered: menu.choose("archive")
        }
        FloatingMenuDivider {}
        FloatingActionRow {
            objectName: "chatMenuDelete"
            iconName: "delete"
            text: "Удалить чат"
            destructive: true
            onTriggered: menu.choose("delete")
        }
        Item { width: 1; height: 6 }
    }
}
