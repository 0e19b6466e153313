import QtQuick
import QtQuick.Templates as T
import Tavelin.Ui

// _FloatingActionRow: one action of a floating menu, 52 high and tappable across its width.
//     FloatingActionRow { iconName: "delete"; text: "Удалить"; destructive: true; onTriggered: … }
// A menu item from QtQuick.Templates: screen readers hear a menu item named by `text`,
// Space, Enter and Return trigger it, and keyboard focus shows as a ring. `iconName` names a
// symbol under the design system's icons.
T.MenuItem {
    id: row
    property string iconName
    property bool destructive: false
    readonly property bool isFloatingActionRow: true
    readonly property color tint: destructive ? (Theme.dark ? "#ff5b65" : "#e5343f")
                                              : (Theme.dark ? "#f3f3f7" : "#18181b")

    width: parent ? parent.width : implicitWidth
    implicitWidth: 14 + 22 + 14 + label.implicitWidth + 14
    implicitHeight: 52
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    Accessible.role: Accessible.MenuItem
    Accessible.name: text

    Keys.onReturnPressed: (event) => { event.accepted = true; row.clicked() }
    Keys.onEnterPressed: (event) => { event.accepted = true; row.clicked() }

    // Inset from the card's edge, so the highlight and the focus ring sit inside its corners.
    background: Rectangle {
        x: 4
        width: row.width - 8
        height: row.height
        radius: 12
        color: row.down ? (Theme.dark ? Theme.alpha("white", 0.10) : Theme.alpha("black", 0.08))
             : (row.hovered || row.activeFocus) ? (Theme.dark ? Theme.alpha("white", 0.06) : Theme.alpha("black", 0.05))
             : "transparent"
        border.width: row.visualFocus ? 2 : 0
        border.color: Theme.colors.primary
    }

    contentItem: Item {
        SymbolIcon {
            id: glyph
            x: 14
            anchors.verticalCenter: parent.verticalCenter
            name: row.iconName
            size: 22
            color: row.tint
            opacity: 0.9
            visible: row.iconName.length > 0
        }
        QuenText {
            id: label
            x: 14 + 22 + 14
            width: parent.width - x - 14
            anchors.verticalCenter: parent.verticalCenter
            text: row.text
            size: 17
            height_: 1.0   // centred on the icon: no extra leading below the line
            color: row.tint
            wrapMode: Text.NoWrap
            elide: Text.ElideRight
        }
    }
}
