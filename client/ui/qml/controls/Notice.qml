import QtQuick
import Tavelin.Ui

// One notice card: enters over 220 ms and is removed 2300 ms after it was shown.
Item {
    id: notice
    property string message
    property real bottomInset: 0
    readonly property real restY: parent ? parent.height - bottomInset - 18 - height : 0
    objectName: "notice"
    enabled: false   // ignores all touches
    width: parent ? Math.min(420, parent.width - 36) : 300
    height: label.implicitHeight + 28
    x: parent ? (parent.width - width) / 2 : 0
    property real slide: 12     // slides up from 12 pixels below its rest position
    y: restY + slide
    opacity: 0

    SoftShadow {
        anchors.fill: card
        radius: card.radius
        color: Theme.alpha("black", 0.45)
        verticalOffset: 8
        blur: 22
    }
    Rectangle {
        id: card
        anchors.fill: parent
        radius: 14
        color: Theme.noticeCard
        border.width: 1
        border.color: Theme.alpha("white", 0.12)
        QuenText {
            id: label
            objectName: "noticeText"
            anchors.centerIn: parent
            width: parent.width - 32
            text: notice.message
            size: 13
            weight: 500
            color: Theme.text   // the card is dark in both themes
            horizontalAlignment: Text.AlignHCenter
        }
    }

    ParallelAnimation {
        running: true
        NumberAnimation { target: notice; property: "opacity"; from: 0; to: 1; duration: 220; easing.type: Easing.OutCubic }
        NumberAnimation { target: notice; property: "slide"; from: 12; to: 0; duration: 220; easing.type: Easing.OutCubic }
    }
    Timer {
        interval: 2300
        running: true
        onTriggered: notice.destroy()
    }
}
