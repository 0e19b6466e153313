import QtQuick
import Tavelin.Ui

// SearchBox: a dense one-line input with a search icon; every edit is reported whole.
Rectangle {
    id: box
    property string hint
    property alias text: input.text
    signal edited(string text)   // onChanged

    width: parent ? parent.width : 300
    height: 40
    radius: 12
    color: Theme.colors.inputFill
    border.width: 1
    border.color: input.activeFocus ? Theme.colors.accent : Theme.colors.inputBorder

    SymbolIcon {
        id: icon
        name: "search"
        size: 20
        anchors.left: parent.left
        anchors.leftMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        color: Theme.muted
    }
    TextInput {
        id: input
        objectName: "searchBoxInput"
        anchors.left: icon.right
        anchors.leftMargin: 8
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        color: Theme.foreground
        font.family: Theme.fontFamily
        font.pixelSize: 14 * Theme.textScale
        clip: true
        selectByMouse: true
        onTextEdited: box.edited(text)
    }
    QuenText {
        anchors.fill: input
        visible: input.text.length === 0
        text: box.hint
        color: Theme.hint
        wrapMode: Text.NoWrap
        verticalAlignment: Text.AlignVCenter
    }
}
