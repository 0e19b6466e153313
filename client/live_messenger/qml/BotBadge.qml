import QtQuick
import Tavelin.Ui

// _BotBadge: the "БОТ" pill beside a bot's name (chat tiles, the conversation header,
// message senders, chat details). Screen readers hear "Официальный бот" instead of the
// letters. `badgeColor` is the badge's hue, usually the accent:
//     BotBadge { badgeColor: Theme.colors.primary }
Rectangle {
    id: badge
    property color badgeColor: Theme.colors.primary

    implicitWidth: row.implicitWidth + 12
    implicitHeight: Math.max(icon.height, label.implicitHeight) + 4
    radius: 7
    color: Theme.alpha(badgeColor, 0.14)
    border.width: 1
    border.color: Theme.alpha(badgeColor, 0.34)
    Accessible.role: Accessible.StaticText
    Accessible.name: "Официальный бот"

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 2
        SymbolIcon {
            id: icon
            anchors.verticalCenter: parent.verticalCenter
            name: "bolt-fill"
            size: 11
            color: badge.badgeColor
            Accessible.ignored: true
        }
        QuenText {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            text: "БОТ"
            size: 8
            weight: 800
            height_: 1.0
            color: badge.badgeColor
            font.letterSpacing: 0.35
            wrapMode: Text.NoWrap
            Accessible.ignored: true
        }
    }
}
