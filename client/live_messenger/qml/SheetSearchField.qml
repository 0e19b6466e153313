import QtQuick
import Tavelin.Ui
import Tavelin.LiveMessenger

// SheetSearchField: a sheet's search line, a search icon (or another) and a hint; every edit
// is reported whole. Down and Enter are handed to the sheet (to walk into the results, to
// open the first one); the field's accessible name is its hint. While `busy` a thin linear
// bar runs under the field.
//     SheetSearchField { hint: "Имя или @username"; onEdited: (text) => model.text = text }
FocusScope {
    id: field
    property string hint
    property string icon: "search"
    property alias text: input.text
    property alias input: input
    // A thin running bar under the field while a search runs.
    property bool busy: false
    signal edited(string text)
    signal downPressed()
    signal accepted()

    width: parent ? parent.width : 300
    height: 44
    Accessible.role: Accessible.EditableText
    Accessible.name: hint
    Accessible.editable: true
    Accessible.focusable: true

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: Theme.colors.inputFill
        border.width: input.activeFocus ? 2 : 1
        border.color: input.activeFocus ? Theme.colors.accent : Theme.colors.inputBorder
    }
    SymbolIcon {
        id: glyph
        name: field.icon
        size: 20
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        color: Theme.muted
    }
    TextInput {
        id: input
        objectName: "sheetSearchInput"
        focus: true
        anchors.left: glyph.right
        anchors.leftMargin: 8
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        color: Theme.foreground
        selectionColor: Theme.alpha(Theme.colors.accent, 0.4)
        font.family: Theme.fontFamily
        font.pixelSize: 15 * Theme.textScale
        clip: true
        selectByMouse: true
        activeFocusOnTab: true
        Accessible.role: Accessible.EditableText
        Accessible.name: field.hint
        Accessible.editable: true
        Accessible.focusable: true
        onTextEdited: field.edited(text)
        Keys.onDownPressed: field.downPressed()
        Keys.onReturnPressed: field.accepted()
        Keys.onEnterPressed: field.accepted()
    }
    QuenText {
        anchors.fill: input
        visible: input.text.length === 0
        text: field.hint
        size: 15
        color: Theme.hint
        wrapMode: Text.NoWrap
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
    Item {
        id: progress
        objectName: "sheetSearchProgress"
        visible: field.busy
        anchors.top: parent.bottom
        anchors.topMargin: 6
        width: parent.width
        height: 3
        clip: true
        Accessible.role: Accessible.ProgressBar
        Accessible.name: "Идёт поиск"
        Rectangle { anchors.fill: parent; radius: 1.5; color: Theme.alpha(Theme.colors.accent, 0.18) }
        Rectangle {
            id: runner
            width: parent.width * 0.35
            height: parent.height
            radius: 1.5
            color: Theme.colors.accent
            x: MessengerMotion.allowed ? 0 : (parent.width - width) / 2
            NumberAnimation on x {
                running: progress.visible && MessengerMotion.allowed
                loops: Animation.Infinite
                from: -runner.width
                to: progress.width
                duration: 1100
                easing.type: Easing.InOutQuad
            }
        }
    }
}
