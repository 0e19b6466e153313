import QtQuick
import Tavelin.Ui

// The composer bar: attachments and video note on the left, the text field of 1 to 5 lines,
// and the send button. Keys reach the view-model's rule first (Enter and the keypad's Enter
// send, Shift with either breaks the line, Escape cancels the reply).
Rectangle {
    id: bar
    property var vm
    readonly property alias field: input
    signal attachRequested()
    signal videoNoteRequested()
    signal voiceRequested()

    function focusField() {
        input.forceActiveFocus(Qt.OtherFocusReason)
        input.cursorPosition = input.length
    }

    readonly property real lineHeight: Math.ceil(input.font.pixelSize * 1.3)
    implicitHeight: row.implicitHeight + 16
    color: Theme.colors.surface
    Rectangle { width: parent.width; height: 1; color: Theme.colors.divider }

    Row {
        id: row
        x: 8
        y: 8
        width: parent.width - 16
        spacing: 0

        ConversationIconButton {
            id: attachButton
            objectName: "attachButton"
            anchors.bottom: parent.bottom
            iconName: "attach_file"
            label: "Вложения"
            onClicked: bar.attachRequested()
        }
        ConversationIconButton {
            id: videoNoteButton
            objectName: "videoNoteButton"
            anchors.bottom: parent.bottom
            iconName: "video_camera_front"
            label: "Записать видеосообщение"
            onClicked: bar.videoNoteRequested()
        }
        Item { width: 4; height: 1 }

        Rectangle {
            id: fieldBox
            width: row.width - attachButton.width - videoNoteButton.width - 4 - 7 - sendButton.width
            height: Math.min(5, Math.max(1, input.lineCount)) * bar.lineHeight + 18
            anchors.bottom: parent.bottom
            radius: 20
            color: Theme.fieldFill
            border.width: input.activeFocus ? 1 : 0.5
            border.color: input.activeFocus ? Theme.colors.accent : Theme.fieldBorder

            Flickable {
                id: flick
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                anchors.topMargin: 9
                anchors.bottomMargin: 9
                contentWidth: width
                contentHeight: input.contentHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                // The caret stays in view as the text grows past five lines.
                function ensureVisible(r) {
                    if (contentY >= r.y)
                        contentY = r.y
                    else if (contentY + height <= r.y + r.height)
                        contentY = r.y + r.height - height
                }

                TextEdit {
                    id: input
                    objectName: "composerField"
                    width: flick.width
                    text: bar.vm ? bar.vm.composerText : ""
                    color: Theme.foreground
                    font.family: Theme.fontFamily
                    font.pixelSize: 14 * Theme.textScale
                    wrapMode: TextEdit.Wrap
                    selectByMouse: true
                    persistentSelection: false
                    selectionColor: Theme.alpha(Theme.colors.accent, 0.4)
                    inputMethodHints: Qt.ImhMultiLine
                    activeFocusOnTab: true
                    Accessible.role: Accessible.EditableText
                    Accessible.name: "Сообщение…"
                    Accessible.description: bar.vm && bar.vm.replying ? "Ответ " + bar.vm.replyToSender : ""
                    Accessible.editable: true
                    Accessible.multiLine: true
                    Accessible.focusable: true
                    onCursorRectangleChanged: flick.ensureVisible(cursorRectangle)
                    // Every edit goes to the view-model (draft, typing); its own changes come back
                    // through the binding and are not edits.
                    onTextChanged: if (bar.vm && text !== bar.vm.composerText) bar.vm.composerText = text
                    Keys.onPressed: (event) => {
                        if (bar.vm && bar.vm._onComposerKey(event.key, event.modifiers))
                            event.accepted = true
                    }
                    // Tab leaves the field, as in any form: the composer never holds a tab.
                    Keys.onTabPressed: (event) => { event.accepted = true; bar.moveFocus(true) }
                    Keys.onBacktabPressed: (event) => { event.accepted = true; bar.moveFocus(false) }
                }
                QuenText {
                    width: input.width
                    visible: input.length === 0 && !input.preeditText
                    text: "Сообщение…"
                    size: 14
                    color: Theme.hint
                    wrapMode: Text.NoWrap
                    elide: Text.ElideRight
                    Accessible.ignored: true
                }
            }
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.NoButton
                cursorShape: Qt.IBeamCursor
            }
        }
        Item { width: 7; height: 1 }

        ConversationIconButton {
            id: sendButton
            objectName: "sendButton"
            anchors.bottom: parent.bottom
            filled: true
            busy: bar.vm ? bar.vm.sending : false
            iconName: bar.vm && bar.vm.canSend ? "arrow_upward" : "mic"
            label: "Отправить"
            tint: Theme.onAccent
            onClicked: {
                if (bar.vm && bar.vm.canSend)
                    bar.vm.send()
                else
                    bar.voiceRequested()
            }
        }
    }

    function moveFocus(forward) {
        const next = input.nextItemInFocusChain(forward)
        if (next && next !== input)
            next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }
}
