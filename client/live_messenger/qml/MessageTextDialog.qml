import QtQuick
import QtQuick.Templates as T
import Tavelin.Ui

// The whole text of a found message under its sender's name, selectable, with "Закрыть".
//     MessageTextDialog { id: dialog }  …  dialog.show(senderName, text)
FloatingMenu {
    id: dialog
    property string sender
    property string text

    title: sender
    barrierName: "Закрыть сообщение"
    barrierOpacity: 0.62
    parent: T.Overlay.overlay
    width: parent ? Math.min(430, parent.width - 36) : 430
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? Math.max(12, (parent.height - height) / 2 - 7) : 0
    transformOrigin: T.Popup.Center

    function show(senderName, messageText) {
        sender = senderName
        text = messageText
        open()
    }
    // After the menu's own opening, which gives the keyboard to its surface.
    onOpened: Qt.callLater(() => { if (dialog.opened) closeButton.forceActiveFocus(Qt.PopupFocusReason) })

    FloatingMenuSurface {
        width: dialog.width
        Item {
            width: parent.width
            height: body.implicitHeight + 36
            Column {
                id: body
                x: 18
                y: 18
                width: parent.width - 36
                spacing: 14
                QuenText {
                    width: parent.width
                    text: dialog.sender
                    size: 20
                    weight: 700
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Flickable {
                    width: parent.width
                    height: Math.min(messageText.implicitHeight, (dialog.parent ? dialog.parent.height : 600) * 0.5)
                    contentHeight: messageText.implicitHeight
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    TextEdit {
                        id: messageText
                        objectName: "messageDialogText"
                        width: parent.width
                        readOnly: true
                        selectByMouse: true
                        selectByKeyboard: true
                        activeFocusOnTab: true
                        wrapMode: TextEdit.Wrap
                        text: dialog.text
                        color: Theme.foreground
                        selectionColor: Theme.alpha(Theme.colors.primary, 0.4)
                        selectedTextColor: color
                        font.family: Theme.fontFamily
                        font.pixelSize: Math.round(15 * Theme.textScale)
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                Rectangle {
                    id: closeButton
                    objectName: "messageDialogClose"
                    width: parent.width
                    height: 48
                    radius: 14
                    activeFocusOnTab: true
                    color: Theme.dark ? Theme.alpha("white", 0.08) : Theme.alpha("black", 0.06)
                    opacity: closeTap.pressed ? 0.8 : 1
                    border.width: activeFocus ? 2 : 0
                    border.color: Theme.colors.primary
                    Accessible.role: Accessible.Button
                    Accessible.name: "Закрыть"
                    Accessible.focusable: true
                    Accessible.onPressAction: dialog.close()
                    Keys.onReturnPressed: dialog.close()
                    Keys.onEnterPressed: dialog.close()
                    Keys.onSpacePressed: dialog.close()
                    QuenText {
                        anchors.centerIn: parent
                        text: "Закрыть"
                        size: 15
                        weight: 600
                        wrapMode: Text.NoWrap
                    }
                    TapHandler { id: closeTap; onTapped: dialog.close() }
                }
            }
        }
    }
}
