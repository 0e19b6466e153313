import QtQuick
import Tavelin.Ui

// _BrokenChatImage: what a message picture shows when it cannot be loaded or decrypted.
Rectangle {
    implicitWidth: 180
    implicitHeight: 100
    radius: 10
    color: Theme.dark ? Theme.alpha("white", 0.06) : Theme.alpha("black", 0.06)
    Accessible.role: Accessible.Graphic
    Accessible.name: "Изображение недоступно"
    SymbolIcon {
        anchors.centerIn: parent
        name: "broken_image"
        size: 32
        color: Theme.dark ? Theme.alpha("white", 0.5) : Theme.alpha("black", 0.45)
    }
}
