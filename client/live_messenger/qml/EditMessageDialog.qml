import QtQuick
import QtQuick.Templates as T
import Tavelin.Ui

// The edit dialog of a message: the text in a field, "Отмена" and "Сохранить". `chosen`
// reports the field's text as typed ("Сохранить", or Ctrl+Enter in the field); Escape, the
// barrier and "Отмена" answer nothing.
FloatingMenu {
    id: dialog
    property string text

    title: "Изменить сообщение"
    barrierName: "Закрыть редактирование"
    barrierOpacity: 0.62
    parent: T.Overlay.overlay
    width: parent ? Math.min(430, parent.width - 36) : 430
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? Math.max(12, (parent.height - height) / 2 - 7) : 0
    transformOrigin: T.Popup.Center

    onAboutToShow: field.text = dialog.text

    FontMetrics { id: metrics; font: field.font }
    onOpened: {
        field.forceActiveFocus(Qt.PopupFocusReason)
        field.cursorPosition = field.length
    }

    FloatingMenuSurface {
        width: dialog.width
        Item {
            width: parent.width
            height: body.implicitHeight + 32
            Column {
                id: body
                x: 18
                y: 18
                width: parent.width - 36
                spacing: 14
                QuenText {
                    width: parent.width
                    text: "Изменить сообщение"
                    size: 20
                    weight: 700
                    color: Theme.dark ? "#f3f3f7" : "#18181b"
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Rectangle {
                    width: parent.width
                    // 2 to 6 lines, then the text scrolls.
                    height: Math.max(2, Math.min(6, field.lineCount)) * field.lineHeightPx + 24
                    radius: 15
                    color: Theme.dark ? Theme.alpha("black", 0.24) : Theme.alpha("black", 0.05)
                    border.width: field.activeFocus ? 2 : 1
                    border.color: field.activeFocus ? Theme.colors.primary
                                                    : (Theme.dark ? Theme.alpha("white", 0.10) : Theme.alpha("black", 0.10))
                    Flickable {
                        id: scroller
                        x: 14
                        y: 12
                        width: parent.width - 28
                        height: parent.height - 24
                        contentHeight: field.implicitHeight
                        clip: true
                        boundsBehavior: Flickable.StopAtBounds
                        TextEdit {
                            id: field
                            objectName: "editField"
                            readonly property real lineHeightPx: Math.ceil(metrics.lineSpacing)
                            width: scroller.width
                            activeFocusOnTab: true
                            wrapMode: TextEdit.Wrap
                            color: Theme.dark ? "#f3f3f7" : "#18181b"
                            selectionColor: Theme.alpha(Theme.colors.primary, 0.4)
                            selectedTextColor: color
                            font.family: Theme.fontFamily
                            font.pixelSize: Math.round(16 * Theme.textScale)
                            selectByMouse: true
                            Accessible.role: Accessible.EditableText
                            Accessible.name: "Текст сообщения"
                            Keys.onPressed: (event) => {
                                if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                                        && (event.modifiers & Qt.ControlModifier)) {
                                    event.accepted = true
                                    dialog.choose(field.text)
                                }
                            }
                            onCursorRectangleChanged: {
                                if (cursorRectangle.y < scroller.contentY)
                                    scroller.contentY = cursorRectangle.y
                                else if (cursorRectangle.y + cursorRectangle.height > scroller.contentY + scroller.height)
                                    scroller.contentY = cursorRectangle.y + cursorRectangle.height - scroller.height
                            }
                            QuenText {
                                visible: field.length === 0
                                text: "Текст сообщения"
                                size: 16
                                color: Theme.muted
                                Accessible.ignored: true
                            }
                        }
                    }
                }
                Row {
                    width: parent.width
                    spacing: 10
                    DialogButton {
                        objectName: "editCancel"
                        width: (parent.width - 10) / 2
                        text: "Отмена"
                        onActivated: dialog.close()
                    }
                    DialogButton {
                        objectName: "editSave"
                        width: (parent.width - 10) / 2
                        text: "Сохранить"
                        filled: true
                        onActivated: dialog.choose(field.text)
                    }
                }
            }
        }
    }

    component DialogButton: Rectangle {
        id: button
        property string text
        property bool filled: false
        signal activated()
        height: 48
        radius: 14
        activeFocusOnTab: true
        color: filled ? Theme.accent : (Theme.dark ? Theme.alpha("white", 0.08) : Theme.alpha("black", 0.06))
        opacity: tap.pressed ? 0.8 : 1
        border.width: activeFocus ? 2 : 0
        border.color: filled ? (Theme.dark ? "#f3f3f7" : "#18181b") : Theme.colors.primary
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.focusable: true
        Accessible.onPressAction: activated()
        Keys.onReturnPressed: activated()
        Keys.onEnterPressed: activated()
        Keys.onSpacePressed: activated()
        QuenText {
            anchors.centerIn: parent
            text: button.text
            size: 15
            weight: button.filled ? 700 : 600
            color: button.filled ? "#08090b" : (Theme.dark ? "#f3f3f7" : "#18181b")
            wrapMode: Text.NoWrap
        }
        TapHandler { id: tap; onTapped: button.activated() }
    }
}
