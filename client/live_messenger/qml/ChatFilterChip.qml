import QtQuick
import Tavelin.Ui

// One filter chip of the chat list. Enter or Space choose it, as a click does.
Rectangle {
    id: chip
    property string label
    property bool selected: false
    signal chosen()

    implicitWidth: text.implicitWidth + 28
    implicitHeight: 32
    radius: 16
    color: selected ? Theme.colors.accent : mouse.containsMouse ? Theme.colors.hover : Theme.colors.inputFill
    border.width: activeFocus ? 2 : 1
    border.color: activeFocus ? Theme.colors.primary : selected ? Theme.colors.accent : Theme.colors.inputBorder
    activeFocusOnTab: true
    Accessible.role: Accessible.RadioButton
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: selected
    Accessible.onPressAction: chip.chosen()
    Keys.onReturnPressed: chip.chosen()
    Keys.onEnterPressed: chip.chosen()
    Keys.onSpacePressed: chip.chosen()

    QuenText {
        id: text
        anchors.centerIn: parent
        text: chip.label
        size: 13
        weight: chip.selected ? 600 : 500
        color: chip.selected ? Theme.onAccent : Theme.foreground
        wrapMode: Text.NoWrap
    }
    MouseArea { id: mouse; anchors.fill: parent; hoverEnabled: true; onClicked: chip.chosen() }
}
