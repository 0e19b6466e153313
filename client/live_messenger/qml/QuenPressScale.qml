import QtQuick
import Tavelin.LiveMessenger

// _QuenPressScale: the messenger's press feedback around a control. While pressed the content
// shrinks to 0.975 and dims to 0.78; released, it springs back. Opaque to the pointer: every
// press inside lands here, and taps, long presses and right-button taps come out as signals.
//     QuenPressScale { onTapped: …; onLongPressed: …; onSecondaryTapped: …; Row { … } }
// The content is whatever is declared inside; the wrapper takes its implicit size from it
// unless given one. Durations are zero when MessengerMotion does not allow motion.
Item {
    id: press
    default property alias content: holder.data
    readonly property bool pressed: _pressed
    property bool _pressed: false
    // Emitted for a press that ends inside without a long press.
    signal tapped()
    signal longPressed()
    signal secondaryTapped()

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    transformOrigin: Item.Center

    // Rebuilds only when the value changes.
    function setPressed(value) {
        if (_pressed === value)
            return
        _pressed = value
        const motion = MessengerMotion.allowed
        scaleMotion.stop()
        fadeMotion.stop()
        if (!motion) {
            press.scale = value ? 0.975 : 1
            press.opacity = value ? 0.78 : 1
            return
        }
        scaleMotion.to = value ? 0.975 : 1
        scaleMotion.easing.type = value ? Easing.OutCubic : Easing.OutBack
        fadeMotion.to = value ? 0.78 : 1
        scaleMotion.start()
        fadeMotion.start()
    }

    NumberAnimation { id: scaleMotion; target: press; property: "scale"; duration: 115 }
    NumberAnimation { id: fadeMotion; target: press; property: "opacity"; duration: 100; easing.type: Easing.Linear }

    Item {
        id: holder
        anchors.fill: parent
    }

    MouseArea {
        id: area
        objectName: "pressArea"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        preventStealing: false
        onPressed: press.setPressed(true)
        onReleased: press.setPressed(false)
        onCanceled: press.setPressed(false)
        onPressAndHold: (mouse) => { if (mouse.button === Qt.LeftButton) press.longPressed() }
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton)
                press.secondaryTapped()
            else
                press.tapped()
        }
    }
}
