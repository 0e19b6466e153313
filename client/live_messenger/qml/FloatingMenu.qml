import QtQuick
import QtQuick.Templates as T
import Tavelin.Ui

// A floating menu route: a dimmed barrier and one or more FloatingMenuSurfaces stacked
// 8 pixels apart (the message menu's reaction strip above its actions, the call chooser's
// single card). A Popup from QtQuick.Templates, so it takes keyboard focus when it opens,
// gives it back when it closes, and closes on Escape or a press on the barrier.
//     FloatingMenu {
//         id: callMenu
//         title: "Звонок"                       // what a screen reader announces
//         barrierName: "Закрыть меню звонка"
//         x: parent.width - width - 14; y: 52
//         onChosen: (value) => startCall(value === "video")
//         FloatingMenuSurface {
//             width: 246
//             FloatingActionRow { iconName: "call"; text: "Аудиозвонок"; onTriggered: callMenu.choose("audio") }
//             FloatingMenuDivider {}
//             FloatingActionRow { iconName: "videocam"; text: "Видеозвонок"; onTriggered: callMenu.choose("video") }
//         }
//     }
//     callMenu.open()              // opened by pointer: no row is highlighted yet
//     callMenu.openFromKeyboard()  // opened by a key: the first row has the focus ring
// Up and Down move between the rows (wrapping), Home and End jump to the ends, Enter,
// Return and Space trigger the focused row, Tab walks every focusable item. `chosen`
// reports the value of choose(); `dismissed` a close without a choice.
T.Popup {
    id: menu
    property string title
    property string barrierName: "Закрыть меню"
    property real barrierOpacity: 0.38
    property bool _chose: false
    // Whatever had the keyboard focus before the menu opened gets it back when it closes.
    property Item _returnFocus: null
    property bool _focusFirstRow: false
    readonly property int duration: Quen.motionAllowed ? 170 : 0
    signal chosen(var value)
    signal dismissed()

    modal: true
    dim: true
    focus: true
    padding: 0
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutside
    implicitWidth: contentItem.implicitWidth
    implicitHeight: contentItem.implicitHeight

    T.Overlay.modal: Rectangle {
        color: Theme.alpha("black", menu.barrierOpacity)
        Accessible.role: Accessible.Button
        Accessible.name: menu.barrierName
    }

    contentItem: Column {
        id: stack
        spacing: 8
        focus: true
        Accessible.role: Accessible.PopupMenu
        Accessible.name: menu.title

        Keys.onDownPressed: (event) => { event.accepted = true; menu._moveFocus(1) }
        Keys.onUpPressed: (event) => { event.accepted = true; menu._moveFocus(-1) }
        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Home || event.key === Qt.Key_End) {
                event.accepted = true
                const rows = menu.rows()
                if (rows.length > 0)
                    rows[event.key === Qt.Key_Home ? 0 : rows.length - 1].forceActiveFocus(Qt.TabFocusReason)
            }
        }
    }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: menu.duration; easing.type: Easing.OutQuad }
        NumberAnimation { property: "scale"; from: 0.94; to: 1; duration: menu.duration; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; to: 0; duration: menu.duration; easing.type: Easing.OutQuad }
    }

    onAboutToShow: {
        _chose = false
        const window = menu.parent ? menu.parent.Window.window : null
        _returnFocus = window ? window.activeFocusItem : null
        // The surfaces blur whatever the window shows behind the menu.
        for (let i = 0; i < stack.children.length; ++i) {
            const child = stack.children[i]
            if (child.backdrop !== undefined && child.backdrop === null && window)
                child.backdrop = window.contentItem
        }
    }
    onOpened: {
        const rows = _focusFirstRow ? menu.rows() : []
        if (rows.length > 0)
            rows[0].forceActiveFocus(Qt.TabFocusReason)
        else
            stack.forceActiveFocus()
    }
    onClosed: {
        const previous = _returnFocus
        _returnFocus = null
        if (previous && previous.visible && previous.enabled)
            previous.forceActiveFocus(Qt.PopupFocusReason)
        if (!_chose)
            dismissed()
    }

    function openFromKeyboard() {
        _focusFirstRow = true
        open()
    }
    onAboutToHide: _focusFirstRow = false

    // Closes the menu and reports `value`.
    function choose(value) {
        _chose = true
        close()
        chosen(value)
    }

    // The enabled, visible rows in reading order.
    function rows() {
        const found = []
        const walk = (item) => {
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (!child.visible)
                    continue
                if (child.isFloatingActionRow === true) {
                    if (child.enabled)
                        found.push(child)
                } else {
                    walk(child)
                }
            }
        }
        walk(stack)
        return found
    }

    function _moveFocus(step) {
        const rows = menu.rows()
        if (rows.length === 0)
            return
        let current = -1
        for (let i = 0; i < rows.length; ++i) {
            if (rows[i].activeFocus)
                current = i
        }
        const next = current < 0 ? (step > 0 ? 0 : rows.length - 1) : (current + step + rows.length) % rows.length
        rows[next].forceActiveFocus(Qt.TabFocusReason)
    }
}
