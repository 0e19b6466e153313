import QtQuick
import Tavelin.Ui

// QuenDialog: the card of a modal dialog: title, message and a row of actions.
Item {
    id: dialog
    property string title
    property string message
    property var actions: []        // [{text, value, filled}]
    property string icon            // optional symbol above the title, in the accent
    signal chosen(var value)

    Accessible.role: Accessible.Dialog
    Accessible.name: title
    Accessible.description: message

    // The first action takes the keyboard (for a question, the one that changes nothing);
    // without actions the card itself does, so that Escape still reaches the dialog.
    function takeFocus() {
        const first = actionRow.itemAt(0)
        if (first)
            first.forceActiveFocus(Qt.PopupFocusReason)
        else
            dialog.forceActiveFocus(Qt.PopupFocusReason)
    }
    // Tab and Shift+Tab go round the actions and never leave the dialog.
    function focusAction(index) {
        const count = actionRow.count
        if (count === 0)
            return
        actionRow.itemAt(((index % count) + count) % count).forceActiveFocus(Qt.TabFocusReason)
    }

    width: Math.min(360, (parent ? parent.width : 416) - 56)
    height: content.implicitHeight + 20 + 14

    SoftShadow {
        anchors.fill: card
        radius: card.radius
        color: Theme.alpha("black", 0.54)
        verticalOffset: 14
        blur: 32
    }
    Rectangle {
        id: card
        anchors.fill: parent
        radius: 20
        color: Theme.colors.surface
        border.width: 1
        border.color: Theme.colors.divider
    }
    MouseArea { anchors.fill: parent }   // taps on the card do not reach the barrier

    Column {
        id: content
        x: 20
        y: 20
        width: parent.width - 40
        SymbolIcon {
            visible: dialog.icon.length > 0
            name: dialog.icon
            size: 34
            color: Theme.colors.primary
        }
        Item { width: 1; height: 12; visible: dialog.icon.length > 0 }
        QuenText {
            objectName: "dialogTitle"
            Accessible.ignored: true
            width: parent.width
            text: dialog.title
            size: 19
            weight: 700
            color: Theme.colors.onSurface
        }
        Item { width: 1; height: 9 }
        QuenText {
            objectName: "dialogMessage"
            Accessible.ignored: true
            width: parent.width
            text: dialog.message
            size: 13
            height_: 1.5
            color: Theme.muted
        }
        Item { width: 1; height: 18; visible: dialog.actions.length > 0 }
        Row {
            anchors.right: parent.right
            spacing: 8
            visible: dialog.actions.length > 0
            Repeater {
                id: actionRow
                model: dialog.actions
                delegate: Rectangle {
                    id: action
                    objectName: "dialogAction" + index
                    readonly property bool filled: !!modelData.filled
                    width: actionLabel.implicitWidth + 24
                    height: 36
                    radius: 10
                    color: filled ? Theme.colors.primary
                                  : (actionMouse.containsMouse || activeFocus ? Theme.colors.hover : "transparent")
                    border.width: activeFocus ? 2 : 0
                    border.color: filled ? Theme.colors.onSurface : Theme.colors.accent
                    activeFocusOnTab: true
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.text
                    Accessible.focusable: true
                    Accessible.onPressAction: dialog.chosen(modelData.value)
                    Keys.onReturnPressed: dialog.chosen(modelData.value)
                    Keys.onEnterPressed: dialog.chosen(modelData.value)
                    Keys.onSpacePressed: dialog.chosen(modelData.value)
                    Keys.onTabPressed: dialog.focusAction(index + 1)
                    Keys.onBacktabPressed: dialog.focusAction(index - 1)
                    Keys.onRightPressed: dialog.focusAction(index + 1)
                    Keys.onLeftPressed: dialog.focusAction(index - 1)
                    QuenText {
                        id: actionLabel
                        anchors.centerIn: parent
                        text: modelData.text
                        size: 14
                        weight: 600
                        wrapMode: Text.NoWrap
                        color: parent.filled ? Theme.onAccent : Theme.colors.primary
                    }
                    MouseArea {
                        id: actionMouse
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: dialog.chosen(modelData.value)
                    }
                }
            }
        }
    }
}
