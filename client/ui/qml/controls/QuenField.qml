import QtQuick
import Tavelin.Ui

// QuenField: a label over a dense filled text field with exactly `lines` lines.
Column {
    id: field
    property string label
    property string hint
    property alias text: input.text
    property int lines: 1
    property string error            // the validator's message, shown under the field
    property int inputMethodHints: Qt.ImhNone
    property alias input: input
    property alias maximumLength: input.maximumLength
    property int horizontalAlignment: TextInput.AlignLeft
    property real letterSpacing: 0
    property string prefix          // shown before the text, e.g. "@"
    // An error that the form shows elsewhere but that belongs to this field: screen readers
    // hear it with the field.
    property string formError
    property alias cursorPosition: input.cursorPosition
    signal accepted()

    // Puts the keyboard in the field with the caret after the text.
    function focusInput() {
        input.forceActiveFocus(Qt.OtherFocusReason)
        input.cursorPosition = input.length
    }

    spacing: 6
    width: parent ? parent.width : 300

    QuenText {
        width: parent.width
        text: field.label
        visible: text.length > 0
        size: 12
        weight: 500
        color: Theme.muted
    }

    Rectangle {
        width: parent.width
        height: Math.round(field.lines * 18 * Theme.textScale + 24)
        radius: 12
        color: Theme.fieldFill
        border.width: input.activeFocus ? 1 : 0.5
        border.color: input.activeFocus ? Theme.colors.accent
                                        : field.error.length > 0 ? Theme.colors.error : Theme.fieldBorder
        opacity: field.enabled ? 1 : 0.6

        Flickable {
            id: flick
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            anchors.topMargin: 12
            anchors.bottomMargin: 12
            contentHeight: input.contentHeight
            clip: true
            interactive: field.lines > 1

            QuenText {
                id: prefixLabel
                visible: field.prefix.length > 0
                text: field.prefix
                size: 14
                color: Theme.muted
                wrapMode: Text.NoWrap
            }
            TextEdit {
                id: input
                objectName: "quenFieldInput"
                property int maximumLength: 32767
                x: prefixLabel.visible ? prefixLabel.width + 2 : 0
                width: flick.width - x
                color: Theme.foreground
                font.family: Theme.fontFamily
                font.pixelSize: 14 * Theme.textScale
                font.letterSpacing: field.letterSpacing
                wrapMode: field.lines > 1 ? TextEdit.Wrap : TextEdit.NoWrap
                horizontalAlignment: field.horizontalAlignment
                selectByMouse: true
                selectionColor: Theme.alpha(Theme.colors.accent, 0.4)
                inputMethodHints: field.inputMethodHints
                enabled: field.enabled
                activeFocusOnTab: true
                // Tab moves on, as in any form: a field of this kind never holds a tab character.
                Keys.onTabPressed: (event) => field.moveFocus(event, true)
                Keys.onBacktabPressed: (event) => field.moveFocus(event, false)
                Accessible.role: Accessible.EditableText
                Accessible.name: field.label.length > 0 ? field.label : field.hint
                Accessible.description: field.error.length > 0 ? field.error
                                        : field.formError.length > 0 ? field.formError : field.hint
                Accessible.editable: true
                Accessible.multiLine: field.lines > 1
                Accessible.focusable: true
                Keys.onReturnPressed: (event) => {
                    if (field.lines > 1 && !(event.modifiers & Qt.ControlModifier)) {
                        event.accepted = false
                        return
                    }
                    field.accepted()
                }
                Keys.onEnterPressed: field.accepted()
                onTextChanged: {
                    if (field.lines === 1 && /[\n\t]/.test(text))
                        text = text.replace(/[\n\t]/g, "")
                    if (text.length > maximumLength)
                        text = text.substring(0, maximumLength)
                }
            }

            QuenText {
                x: input.x
                width: input.width
                visible: input.text.length === 0
                text: field.hint
                size: 14
                color: Theme.hint
                horizontalAlignment: field.horizontalAlignment
                font.letterSpacing: field.letterSpacing
                wrapMode: Text.NoWrap
                elide: Text.ElideRight
            }
        }
    }

    function moveFocus(event, forward) {
        const next = input.nextItemInFocusChain(forward)
        if (next && next !== input)
            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
        event.accepted = true
    }

    QuenText {
        objectName: "quenFieldError"
        width: parent.width
        visible: field.error.length > 0
        text: field.error
        size: 12
        color: Theme.colors.error
    }
}
