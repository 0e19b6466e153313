import QtQuick
import Tavelin.Ui
import Tavelin.LiveMessenger

// A plain stand-in for the conversation's message row: the text and the time, on the side
// of its sender. The full bubble replaces it.
Item {
    id: bubble
    property var state
    property string chatId
    property var conversation
    signal replyRequested(string messageId)

    readonly property bool mine: model.isMine
    width: parent ? parent.width : 300
    // A deleted message takes no space.
    height: model.deleted ? 0 : card.height + 8
    visible: !model.deleted
    Accessible.role: Accessible.ListItem
    Accessible.name: (mine ? "Вы: " : (model.senderName + ": ")) + model.text

    Rectangle {
        id: card
        readonly property real maxWidth: Math.max(120, bubble.width * 0.72)
        x: bubble.mine ? bubble.width - width - 12 : 12
        width: Math.min(maxWidth, Math.max(body.implicitWidth, time.implicitWidth) + 24)
        height: column.implicitHeight + 16
        radius: 15
        color: bubble.mine ? Theme.alpha(Theme.colors.primary, 0.9) : (Theme.dark ? "#222228" : "#e9e9ee")
        Column {
            id: column
            x: 12
            y: 8
            width: card.width - 24
            spacing: 3
            QuenText {
                id: body
                width: Math.min(implicitWidth, card.maxWidth - 24)
                text: model.text
                size: 14
                height_: 1.35
                color: bubble.mine ? "#09090b" : Theme.foreground
            }
            QuenText {
                id: time
                anchors.right: parent.right
                text: MessengerFormat._time(model.createdAt)
                      + (model.delivery === "failed" ? " · не отправлено" : model.delivery === "sending" ? " · …" : "")
                size: 9
                color: bubble.mine ? Theme.alpha("black", 0.54) : "#71717a"
                wrapMode: Text.NoWrap
            }
        }
    }
}
