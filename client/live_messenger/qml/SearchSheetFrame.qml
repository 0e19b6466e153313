import QtQuick
import QtQuick.Templates as T
import Tavelin.Ui
import Tavelin.LiveMessenger

// SearchSheetFrame: the modal bottom sheet the search and creation sheets are built on. A
// handle, the title in large bold type and a close button over the sheet's own content; a
// share of the window's height, at most 640 pixels wide, standing on the window's bottom
// edge. Opening it remembers the item that had the keyboard and gives the keyboard to
// `initialFocus`; closing gives it back. `closeWithChat(id)` closes the sheet and then
// reports `chatChosen(id)`, once the keyboard is back where it was.
//     SearchSheetFrame { title: "Новый чат"; heightShare: 0.88; initialFocus: field; Item { … } }
T.Popup {
    id: sheet
    property string title
    property real heightShare: 0.88
    property Item initialFocus: null
    default property alias content: body.data
    readonly property Item windowItem: parent
    readonly property int duration: MessengerMotion.allowed ? 220 : 0
    signal chatChosen(string chatId)

    parent: T.Overlay.overlay
    modal: true
    dim: true
    focus: true
    padding: 0
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    width: windowItem ? Math.min(windowItem.width, 640) : 400
    height: windowItem ? Math.round(windowItem.height * heightShare) : 500
    x: windowItem ? Math.round((windowItem.width - width) / 2) : 0
    y: windowItem ? windowItem.height - height : 0

    T.Overlay.modal: Rectangle {
        color: Theme.alpha("black", 0.5)
        Accessible.role: Accessible.Button
        Accessible.name: "Закрыть: " + sheet.title
    }

    enter: Transition {
        NumberAnimation { property: "y"; from: sheet.windowItem ? sheet.windowItem.height : 0
                          to: sheet.windowItem ? sheet.windowItem.height - sheet.height : 0
                          duration: sheet.duration; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "y"; to: sheet.windowItem ? sheet.windowItem.height : 0
                          duration: sheet.duration; easing.type: Easing.InCubic }
    }

    property Item _returnFocus: null
    property string _pendingChat
    onAboutToShow: {
        _pendingChat = ""
        const window = windowItem ? windowItem.Window.window : null
        _returnFocus = window ? window.activeFocusItem : null
    }
    onOpened: if (initialFocus) initialFocus.forceActiveFocus(Qt.PopupFocusReason)
    onClosed: {
        const previous = _returnFocus
        _returnFocus = null
        if (previous && previous.visible && previous.enabled)
            previous.forceActiveFocus(Qt.PopupFocusReason)
        if (_pendingChat.length > 0) {
            const id = _pendingChat
            _pendingChat = ""
            chatChosen(id)
        }
    }

    function closeWithChat(chatId) {
        _pendingChat = chatId
        close()
    }

    background: Rectangle {
        color: Theme.colors.surface
        radius: 22
        border.width: Theme.dark ? 1 : 0
        border.color: Theme.colors.divider
        // Square bottom corners: the sheet stands on the window's edge.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: parent.border.width
            anchors.rightMargin: parent.border.width
            height: parent.radius
            color: parent.color
        }
    }

    contentItem: FocusScope {
        focus: true
        Accessible.role: Accessible.Dialog
        Accessible.name: sheet.title

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            y: 8
            width: 36
            height: 4
            radius: 2
            color: Theme.dark ? Theme.alpha("white", 0.24) : Theme.alpha("black", 0.18)
        }
        QuenText {
            id: heading
            objectName: "sheetTitle"
            x: 20
            y: 26
            width: closeButton.x - x - 8
            text: sheet.title
            size: 22
            weight: 700
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Rectangle {
            id: closeButton
            objectName: "sheetClose"
            anchors.right: parent.right
            anchors.rightMargin: 14
            anchors.verticalCenter: heading.verticalCenter
            width: 40
            height: 40
            radius: 20
            color: closeMouse.containsMouse ? Theme.colors.hover : "transparent"
            border.width: activeFocus ? 2 : 0
            border.color: Theme.colors.primary
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: "Закрыть"
            Accessible.focusable: true
            Accessible.onPressAction: sheet.close()
            Keys.onReturnPressed: sheet.close()
            Keys.onEnterPressed: sheet.close()
            Keys.onSpacePressed: sheet.close()
            SymbolIcon { anchors.centerIn: parent; name: "close"; size: 22; color: Theme.foreground }
            MouseArea { id: closeMouse; anchors.fill: parent; hoverEnabled: true; onClicked: sheet.close() }
        }

        Item {
            id: body
            anchors.fill: parent
            anchors.topMargin: 70
        }
    }
}
