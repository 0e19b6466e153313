import QtQuick
import Tavelin.Ui
import Tavelin.LiveMessenger

// _MessageDateDivider: the centred chip with the day of the messages below it.
Item {
    id: divider
    property var time
    implicitHeight: chip.height + 18
    width: parent ? parent.width : implicitWidth

    Rectangle {
        id: chip
        anchors.centerIn: parent
        width: label.implicitWidth + 20
        height: label.implicitHeight + 8
        radius: 12
        color: Theme.alpha(Theme.colors.surface, 0.88)
        border.width: 1
        border.color: Theme.colors.divider
        QuenText {
            id: label
            anchors.centerIn: parent
            text: MessengerFormat._conversationDateLabel(divider.time, MessengerFormat.now)
            size: 11
            weight: 600
            color: "#a1a1aa"
            wrapMode: Text.NoWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
