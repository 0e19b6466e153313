pragma Singleton
import QtQuick

// The messenger's four sections, in index order: the bottom bar and the pane footer show
// them in this order, and the section index the shell keeps points into it.
QtObject {
    readonly property var items: [
        { label: "Чаты", icon: "chat_bubble", title: "Tavelin" },
        { label: "Контакты", icon: "group", title: "Контакты" },
        { label: "Звонки", icon: "call", title: "Звонки" },
        { label: "Настройки", icon: "settings", title: "Настройки" }
    ]
}
