import QtQuick
import Tavelin.Ui

// An icon button of the conversation's header and composer. `label` is its tooltip and what
// a screen reader hears; `filled` draws the accent disc of the send button; `busy` swaps the
// icon for a spinner and disables it.
Item {
    id: button
    property string iconName
    property string label
    property color tint: Theme.dark ? "#e4e4e7" : "#3f3f46"
    property real iconSize: 22
    property bool filled: false
    property bool busy: false
    property real spinnerSize: 17
    readonly property bool active: enabled && !busy
    signal clicked()

    implicitWidth: 40
    implicitHeight: 40
    activeFocusOnTab: true
    opacity: enabled || busy ? 1 : 0.4
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.focusable: true
    Accessible.onPressAction: button.activate()
    Keys.onReturnPressed: (event) => { event.accepted = true; button.activate() }
    Keys.onEnterPressed: (event) => { event.accepted = true; button.activate() }
    Keys.onSpacePressed: (event) => { event.accepted = true; button.activate() }

    function activate() {
        if (active)
            clicked()
    }

    Rectangle {
        anchors.centerIn: parent
        width: Math.min(parent.width, parent.height)
        height: width
        radius: width / 2
        color: button.filled ? (button.active ? Theme.colors.primary : Theme.alpha(Theme.colors.primary, 0.35))
                             : (mouse.containsMouse && button.active ? Theme.colors.hover : "transparent")
        border.width: button.activeFocus ? 2 : 0
        border.color: button.filled ? Theme.colors.onSurface : Theme.colors.accent
    }
    SymbolIcon {
        anchors.centerIn: parent
        visible: !button.busy
        name: button.iconName
        size: button.iconSize
        color: button.filled ? Theme.onAccent : button.tint
    }
    Spinner {
        anchors.centerIn: parent
        visible: button.busy
        width: button.spinnerSize
        height: button.spinnerSize
        color: button.filled ? Theme.onAccent : Theme.muted
    }

    ToolTipText {
        visible: mouse.containsMouse && button.label.length > 0
        text: button.label
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: button.active ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: button.activate()
    }

    // The tooltip: a small card under the button after the pointer rests on it.
    component ToolTipText: Rectangle {
        property alias text: tip.text
        z: 100
        y: button.height + 6
        x: Math.round((button.width - width) / 2)
        width: tip.implicitWidth + 16
        height: tip.implicitHeight + 8
        radius: 8
        color: Theme.noticeCard
        opacity: visible ? 1 : 0
        QuenText {
            id: tip
            anchors.centerIn: parent
            size: 12
            color: "#f4f4f5"
            wrapMode: Text.NoWrap
            Accessible.ignored: true
        }
    }
}
