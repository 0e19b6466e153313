import QtQuick
import QtQuick.Templates as T
import Tavelin.Ui

// A round icon button of the messenger's bars, named for screen readers by its tooltip.
//     ShellIconButton { iconName: "edit_square"; iconSize: 20; toolTip: "Новый чат"; onClicked: … }
Item {
    id: button
    property string iconName
    property real iconSize: 20
    property string toolTip
    property color iconColor: Theme.colors.titleText
    signal clicked()

    implicitWidth: 40
    implicitHeight: 40
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: toolTip
    Accessible.focusable: true
    Accessible.onPressAction: button.clicked()
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    Keys.onSpacePressed: button.clicked()

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: mouse.pressed ? Theme.colors.highlight
             : mouse.containsMouse ? Theme.colors.hover : "transparent"
        border.width: button.activeFocus ? 2 : 0
        border.color: Theme.colors.accent
    }
    SymbolIcon {
        anchors.centerIn: parent
        name: button.iconName
        size: button.iconSize
        color: button.iconColor
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
    T.ToolTip {
        id: tip
        parent: button
        visible: mouse.containsMouse && button.toolTip.length > 0
        delay: 600
        text: button.toolTip
        y: button.height + 6
        x: (button.width - width) / 2
        padding: 8
        contentItem: QuenText {
            text: tip.text
            size: 12
            color: Theme.text
            wrapMode: Text.NoWrap
        }
        background: Rectangle {
            radius: 8
            color: Theme.noticeCard
            border.width: 1
            border.color: Theme.alpha("white", 0.12)
        }
    }
}
