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
    signal accepted()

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
                Keys.onReturnPressed: (event) => {
                    if (field.lines > 1 && !(event.modifiers & Qt.ControlModifier)) {
                        event.accepted = false
                        return
                    }
                    field.accepted()
                }
                Keys.onEnterPressed: field.accepted()
                onTextChanged: {
                    if (field.lines === 1 && text.indexOf("\n") >= 0)
                        text = text.replace(/\n/g, "")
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

    QuenText {
        width: parent.width
        visible: field.error.length > 0
        text: field.error
        size: 12
        color: Theme.colors.error
    }
}
