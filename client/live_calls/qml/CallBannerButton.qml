import QtQuick
import QtQuick.Window
import Tavelin.Ui

// A round icon button of the call banners: filled with `fill` (or clear, the icon in
// `iconColor`), its label shown as a tooltip on hover and keyboard focus and read by screen
// readers. Enter and Space press it.
Item {
    id: button
    property string icon
    property string label
    property color fill: "transparent"
    property color iconColor: "white"
    property real diameter: 44
    property real iconSize: 22
    // A spinner takes the icon's place while the button's work waits.
    property bool busy: false
    signal clicked()
    width: diameter
    height: diameter
    opacity: enabled ? 1 : 0.5
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.focusable: true
    Accessible.onPressAction: if (button.enabled) button.clicked()
    Keys.onReturnPressed: if (button.enabled) button.clicked()
    Keys.onEnterPressed: if (button.enabled) button.clicked()
    Keys.onSpacePressed: if (button.enabled) button.clicked()

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: button.fill.a > 0
               ? (mouse.pressed ? Qt.darker(button.fill, 1.15) : mouse.containsMouse ? Qt.lighter(button.fill, 1.08) : button.fill)
               : (mouse.containsMouse ? Theme.colors.hover : "transparent")
    }
    // The focus ring sits just outside the button, so it shows on any fill.
    Rectangle {
        anchors.fill: parent
        anchors.margins: -3
        radius: width / 2
        color: "transparent"
        border.width: 2
        border.color: Theme.colors.accent
        visible: button.activeFocus
    }
    SymbolIcon {
        anchors.centerIn: parent
        name: button.icon
        size: button.iconSize
        color: button.iconColor
        visible: !button.busy
    }
    Spinner {
        objectName: "busySpinner"
        anchors.centerIn: parent
        width: button.iconSize
        height: button.iconSize
        stroke: 2.5
        color: button.iconColor
        visible: button.busy
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: if (button.enabled) button.clicked()
    }

    Rectangle {
        id: tip
        objectName: "tooltip"
        visible: (mouse.containsMouse || button.activeFocus) && button.label.length > 0
        width: tipText.implicitWidth + 16
        height: tipText.implicitHeight + 8
        radius: 6
        color: Theme.noticeCard
        // Centred under the button, kept 4 pixels inside the window.
        x: {
            const centred = (button.width - width) / 2
            const window = button.Window.window
            if (!visible || !window)
                return centred
            const left = button.mapToItem(null, centred, 0).x
            return centred - Math.max(0, left + width - (window.width - 4)) + Math.max(0, 4 - left)
        }
        y: button.height + 6
        z: 10
        QuenText {
            id: tipText
            anchors.centerIn: parent
            text: button.label
            size: 12
            color: "#F4F4F5"
            wrapMode: Text.NoWrap
        }
    }
}
