import QtQuick
import QtQuick.Templates as T
import QtQuick.Window
import Tavelin.Ui

// The administrator's permanent ban: a question, the reason (required, up to 1000
// characters) and the two answers. "Заблокировать" does nothing while the reason is blank.
// Escape or a press outside closes it like "Отмена".
T.Popup {
    id: dialog
    property string peerName
    readonly property alias reasonField: reason
    readonly property bool reasonAccepted: reason.text.trim().length > 0
    readonly property int duration: Quen.motionAllowed ? 190 : 0
    signal confirmed(string reason)

    modal: true
    dim: true
    focus: true
    padding: 20
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    anchors.centerIn: T.Overlay.overlay
    width: Math.min(420, (parent ? parent.width : 420) - 32)
    // The templates have no size of their own: the card is as tall as what it holds.
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding

    T.Overlay.modal: Rectangle {
        color: Theme.alpha("black", 0.56)
        Accessible.role: Accessible.Button
        Accessible.name: "Закрыть"
    }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: dialog.duration; easing.type: Easing.OutQuad }
        NumberAnimation { property: "scale"; from: 0.96; to: 1; duration: dialog.duration; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; to: 0; duration: dialog.duration; easing.type: Easing.OutQuad }
    }

    // Whatever had the keyboard before the dialog opened gets it back when it closes.
    property Item _returnFocus: null
    onAboutToShow: {
        reason.text = ""
        const window = dialog.parent ? dialog.parent.Window.window : null
        _returnFocus = window ? window.activeFocusItem : null
    }
    onOpened: reason.focusInput()
    onClosed: {
        const previous = _returnFocus
        _returnFocus = null
        if (previous && previous.visible && previous.enabled)
            previous.forceActiveFocus(Qt.PopupFocusReason)
    }

    function confirm() {
        if (!reasonAccepted)
            return
        const text = reason.text.trim()
        close()
        confirmed(text)
    }

    background: Rectangle {
        radius: 20
        color: Theme.colors.surface
        border.width: 1
        border.color: Theme.colors.divider
    }

    contentItem: Column {
        spacing: 0
        Accessible.role: Accessible.Dialog
        Accessible.name: "Заблокировать навсегда?"
        QuenText {
            width: parent.width
            text: "Заблокировать навсегда?"
            size: 19
            weight: 700
            color: Theme.colors.onSurface
            Accessible.ignored: true
        }
        Item { width: 1; height: 9 }
        QuenText {
            objectName: "banMessage"
            width: parent.width
            text: "Пользователь " + dialog.peerName
                  + " потеряет доступ на всех устройствах. Действие можно отменить только администратором."
            size: 13
            height_: 1.5
            color: Theme.muted
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item { width: 1; height: 16 }
        QuenField {
            id: reason
            objectName: "banReason"
            width: parent.width
            label: "Причина блокировки"
            hint: "Укажите причину"
            lines: 3
            maximumLength: 1000
        }
        Item { width: 1; height: 18 }
        Row {
            anchors.right: parent.right
            spacing: 8
            TextButton {
                objectName: "banCancel"
                text: "Отмена"
                onClicked: dialog.close()
            }
            Rectangle {
                id: confirmButton
                objectName: "banConfirm"
                width: confirmLabel.implicitWidth + 28
                height: 40
                radius: 10
                color: dialog.reasonAccepted ? "#dc2626" : Theme.alpha("#dc2626", 0.4)
                border.width: activeFocus ? 2 : 0
                border.color: Theme.colors.onSurface
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: "Заблокировать"
                Accessible.focusable: true
                Accessible.onPressAction: dialog.confirm()
                Keys.onReturnPressed: dialog.confirm()
                Keys.onEnterPressed: dialog.confirm()
                Keys.onSpacePressed: dialog.confirm()
                QuenText {
                    id: confirmLabel
                    anchors.centerIn: parent
                    text: "Заблокировать"
                    size: 14
                    weight: 600
                    color: "white"
                    wrapMode: Text.NoWrap
                    Accessible.ignored: true
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: dialog.confirm()
                }
            }
        }
    }
}
