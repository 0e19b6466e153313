import QtQuick
import Tavelin.LiveMessenger

// _ChatTransition: the open chat's entry and exit on the narrow layout. Created, it runs
// forward over 300 ms: the content slides in from 8 % of its width to the right while its
// opacity rises from 0.76. When `closing` turns on it runs back over 210 ms, and forward again
// when it turns off. Both follow ease-out-cubic of the animation's progress; without motion
// the content is simply shown.
Item {
    id: transition
    objectName: "chatTransition"
    default property alias content: holder.data
    property bool closing: false
    // The animation's linear progress, 0 (out) to 1 (in place).
    property real progress: 0
    readonly property bool motion: MessengerMotion.allowed
    readonly property real eased: 1 - Math.pow(1 - progress, 3)

    Item {
        id: holder
        width: parent.width
        height: parent.height
        x: transition.motion ? (1 - transition.eased) * 0.08 * transition.width : 0
        opacity: transition.motion ? 0.76 + 0.24 * transition.eased : 1
    }

    NumberAnimation {
        id: run
        target: transition
        property: "progress"
    }
    function _runTo(value, totalMs) {
        run.stop()
        // A reversal part-way takes the share of the time that is left to go.
        run.duration = Math.round(Math.abs(value - progress) * totalMs)
        run.to = value
        run.start()
    }
    onClosingChanged: closing ? _runTo(0, 210) : _runTo(1, 300)
    Component.onCompleted: {
        if (closing)
            return
        _runTo(1, 300)
    }
}
