import QtQuick
import QtQuick.Templates as T
import Tavelin.Ui
import Tavelin.LiveMessenger

// The delete dialog of a message: a card at the bottom of the window with "Удалить у меня"
// and, for one's own messages, "Удалить у всех". `chosen` reports "me" or "everyone";
// Escape or a press on the barrier answers nothing (`dismissed`).
FloatingMenu {
    id: dialog
    property bool isMine: false
    readonly property int slideDuration: MessengerMotion.allowed ? 190 : 0

    title: "Удалить сообщение"
    barrierName: "Закрыть удаление сообщения"
    barrierOpacity: 0.58
    parent: T.Overlay.overlay
    width: parent ? parent.width - 24 : 300
    x: 12
    y: parent ? parent.height - height - 12 : 0

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: dialog.slideDuration; easing.type: Easing.OutCubic }
        NumberAnimation {
            property: "y"
            from: (dialog.parent ? dialog.parent.height - dialog.height - 12 : 0) + dialog.height * 0.12
            to: dialog.parent ? dialog.parent.height - dialog.height - 12 : 0
            duration: dialog.slideDuration
            easing.type: Easing.OutCubic
        }
    }

    FloatingMenuSurface {
        width: dialog.width
        Item {
            width: parent.width
            height: heading.implicitHeight + 28
            QuenText {
                id: heading
                x: 18
                y: 16
                width: parent.width - 36
                text: "Удалить сообщение"
                size: 18
                weight: 700
                color: Theme.dark ? "#f3f3f7" : "#18181b"
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
        }
        FloatingActionRow {
            objectName: "deleteForMe"
            iconName: "delete"
            text: "Удалить у меня"
            onTriggered: dialog.choose("me")
        }
        FloatingMenuDivider { visible: dialog.isMine }
        FloatingActionRow {
            objectName: "deleteForEveryone"
            visible: dialog.isMine
            iconName: "delete_forever"
            text: "Удалить у всех"
            destructive: true
            onTriggered: dialog.choose("everyone")
        }
        Item { width: 1; height: 6 }
    }
}
