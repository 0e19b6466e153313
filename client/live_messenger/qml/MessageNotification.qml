import QtQuick
import Qt5Compat.GraphicalEffects
import Tavelin.Ui
import Tavelin.LiveMessenger

// MessageNotification: the in-app card of a new message in a chat that is not open. The shell
// places it, times it and takes it away; the card itself shows the sender's picture, the
// title, the time label and up to two lines of the body. A tap anywhere on it is `tapped`; a
// swipe upwards is `dismissed`.
//     MessageNotification { title: "Алиса"; body: "Привет"; time: "сейчас"; name: "Алиса Смирнова"
//                           avatarUrl: …; backdrop: layout; onTapped: …; onDismissed: … }
// enter() and leave() play the 240 ms entry and exit (none without motion); leave() destroys it.
Item {
    id: card
    objectName: "messageNotification"
    property string messageId
    property string title
    property string body
    property string time: "сейчас"
    property string avatarUrl
    property string name
    // The item drawn behind the card, blurred under it; none draws the fill alone.
    property Item backdrop: null
    signal tapped()
    signal dismissed()

    readonly property bool motion: MessengerMotion.allowed
    readonly property real radius: 16
    readonly property bool dark: Theme.dark
    readonly property color fill: dark ? Theme.alpha("#202126", 0.95) : Theme.alpha("#ffffff", 0.95)
    readonly property color edge: dark ? Theme.alpha("white", 0.10) : Theme.alpha("black", 0.08)
    readonly property color titleColor: dark ? "#F5F5F7" : "#18181B"
    readonly property color timeColor: dark ? "#9999A3" : "#71717A"
    readonly property color bodyColor: dark ? "#C6C6CE" : "#3F3F46"
    property bool leaving: false
    // Where the swipe has taken it (negative: upwards).
    property real dragOffset: 0

    implicitHeight: 11 + Math.max(40, texts.implicitHeight) + 12
    height: implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: title + ": " + body
    Accessible.description: "Новое сообщение, " + time
    Accessible.onPressAction: card.tapped()

    function enter() {
        if (!motion) {
            opacity = 1
            slide.y = 0
            return
        }
        opacity = 0
        slide.y = -0.45 * height
        entryFade.start()
        entrySlide.start()
    }
    function leave() {
        if (leaving)
            return
        leaving = true
        enabled = false
        entryFade.stop()
        entrySlide.stop()
        if (!motion) {
            card.destroy()
            return
        }
        exit.start()
    }

    NumberAnimation { id: entryFade; target: card; property: "opacity"; to: 1; duration: 240; easing.type: Easing.OutBack }
    NumberAnimation { id: entrySlide; target: slide; property: "y"; to: 0; duration: 240; easing.type: Easing.OutBack }
    SequentialAnimation {
        id: exit
        NumberAnimation { target: card; property: "opacity"; to: 0; duration: 240; easing.type: Easing.InCubic }
        ScriptAction { script: card.destroy() }
    }
    Behavior on dragOffset {
        enabled: !swipe.active
        NumberAnimation { duration: 180; easing.type: Easing.OutCubic }
    }

    transform: Translate { id: slide; y: 0 }

    Item {
        id: face
        width: parent.width
        height: parent.height
        y: card.dragOffset

        SoftShadow {
            anchors.fill: parent
            radius: card.radius
            color: card.dark ? "#66000000" : "#29000000"
            verticalOffset: 10
            blur: 26
        }
        Loader {
            anchors.fill: parent
            active: card.backdrop !== null && card.visible && card.width > 0 && card.height > 0
            sourceComponent: Item {
                ShaderEffectSource {
                    id: behind
                    anchors.fill: parent
                    visible: false
                    sourceItem: card.backdrop
                    live: true
                    sourceRect: {
                        const origin = card.backdrop ? face.mapToItem(card.backdrop, 0, 0) : Qt.point(0, 0)
                        return Qt.rect(origin.x, origin.y, face.width, face.height)
                    }
                }
                GaussianBlur {
                    id: blurred
                    anchors.fill: parent
                    source: behind
                    deviation: 24
                    radius: 32
                    samples: 65
                    visible: false
                }
                OpacityMask {
                    anchors.fill: parent
                    source: blurred
                    maskSource: Rectangle { width: face.width; height: face.height; radius: card.radius; visible: false }
                }
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: card.radius
            color: card.fill
            border.width: 1
            border.color: card.edge
        }

        UserAvatar {
            id: avatar
            objectName: "notificationAvatar"
            x: 12
            y: 11
            name: card.name
            avatarUrl: card.avatarUrl
            radius_: 19
            online: false
        }
        Column {
            id: texts
            anchors.left: avatar.right
            anchors.leftMargin: 11
            anchors.right: parent.right
            anchors.rightMargin: 14
            y: 11
            spacing: 3
            Item {
                width: parent.width
                height: titleText.implicitHeight
                QuenText {
                    id: titleText
                    objectName: "notificationTitle"
                    anchors.left: parent.left
                    anchors.right: timeText.left
                    anchors.rightMargin: 8
                    text: card.title
                    size: 14
                    weight: 700
                    color: card.titleColor
                    wrapMode: Text.NoWrap
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    textFormat: Text.PlainText
                }
                QuenText {
                    id: timeText
                    objectName: "notificationTime"
                    anchors.right: parent.right
                    anchors.verticalCenter: titleText.verticalCenter
                    text: card.time
                    size: 11
                    color: card.timeColor
                    wrapMode: Text.NoWrap
                }
            }
            QuenText {
                objectName: "notificationBody"
                width: parent.width
                text: card.body
                size: 13
                height_: 1.25
                color: card.bodyColor
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                textFormat: Text.PlainText
            }
        }
    }

    // The whole card, its empty parts included, is the tap target.
    TapHandler {
        id: tap
        onTapped: card.tapped()
    }
    DragHandler {
        id: swipe
        target: null
        xAxis.enabled: false
        onTranslationChanged: if (active) card.dragOffset = Math.min(0, translation.y)
        onActiveChanged: {
            if (active)
                return
            // Up by 40 % of its height, or a flick upwards, takes it away.
            if (card.dragOffset < -0.4 * card.height || centroid.velocity.y < -700) {
                card.dismissed()
            } else {
                card.dragOffset = 0
            }
        }
    }
}
