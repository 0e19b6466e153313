import QtQuick
import Tavelin.Ui
import Tavelin.LiveMessenger

// _QuenBottomBar: the four sections along the bottom of the narrow layout. Item i is named
// "quen-nav-" + i; each tells screen readers its label and whether it is selected. Left and
// Right move along the bar, Enter or Space chooses.
Rectangle {
    id: bar
    objectName: "quenBottomBar"
    property int section: 0
    // The system's bottom inset (none on the desktop).
    property real bottomInset: 0
    signal select(int index)

    readonly property bool motion: MessengerMotion.allowed
    height: 64 + bottomInset
    color: Theme.dark ? "#0C0C0E" : "white"
    Accessible.role: Accessible.PageTabList
    Accessible.name: "Разделы"

    Rectangle {
        width: parent.width
        height: 0.5
        color: Theme.dark ? "#12FFFFFF" : Theme.alpha("black", 0.08)
    }

    Row {
        width: parent.width
        height: 64
        Repeater {
            id: items
            model: MessengerSections.items
            delegate: QuenPressScale {
                id: item
                required property int index
                required property var modelData
                readonly property bool selected: bar.section === index
                readonly property color tint: selected ? Theme.colors.primary : Theme.muted
                objectName: "quen-nav-" + index
                width: bar.width / 4
                height: 64
                activeFocusOnTab: true
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.label
                Accessible.selectable: true
                Accessible.selected: selected
                Accessible.focusable: true
                Accessible.onPressAction: bar.select(index)
                onTapped: bar.select(index)
                Keys.onReturnPressed: bar.select(index)
                Keys.onEnterPressed: bar.select(index)
                Keys.onSpacePressed: bar.select(index)
                Keys.onLeftPressed: if (index > 0) items.itemAt(index - 1).forceActiveFocus(Qt.TabFocusReason)
                Keys.onRightPressed: if (index < 3) items.itemAt(index + 1).forceActiveFocus(Qt.TabFocusReason)

                Rectangle {
                    width: item.width - 8
                    height: 56
                    x: 4
                    y: 4
                    radius: 12
                    color: "transparent"
                    border.width: item.activeFocus ? 2 : 0
                    border.color: Theme.colors.accent
                }
                Column {
                    width: item.width
                    y: (64 - implicitHeight) / 2
                    spacing: 2
                    SymbolIcon {
                        objectName: "navIcon"
                        anchors.horizontalCenter: parent.horizontalCenter
                        name: item.modelData.icon
                        size: 23
                        color: item.tint
                        // Lifted by 8 % of its height when selected.
                        transform: Translate {
                            y: item.selected ? -23 * 0.08 : 0
                            Behavior on y { NumberAnimation { duration: bar.motion ? 190 : 0; easing.type: Easing.OutBack } }
                        }
                    }
                    QuenText {
                        objectName: "navLabel"
                        width: item.width
                        horizontalAlignment: Text.AlignHCenter
                        text: item.modelData.label
                        size: 10.5
                        weight: item.selected ? 600 : 400
                        color: item.tint
                        wrapMode: Text.NoWrap
                        elide: Text.ElideRight
                        Behavior on color { ColorAnimation { duration: bar.motion ? 170 : 0 } }
                    }
                    Rectangle {
                        objectName: "navIndicator"
                        anchors.horizontalCenter: parent.horizontalCenter
                        height: 2
                        radius: 2
                        width: item.selected ? 18 : 0
                        color: Theme.colors.primary
                        Behavior on width { NumberAnimation { duration: bar.motion ? 190 : 0; easing.type: Easing.OutCubic } }
                    }
                }
            }
        }
    }
}
