import QtQuick
import Tavelin.Ui

// EmptyState: an icon in a tinted circle, a title, a message and an optional action.
Flickable {
    id: root
    property string icon
    property string title
    property string message
    property Component action: null
    contentHeight: Math.max(height, column.implicitHeight + 40)
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    Column {
        id: column
        width: Math.min(340, root.width - 40)
        x: (root.width - width) / 2
        y: Math.max(20, (root.height - implicitHeight) / 2)
        spacing: 0

        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 36 + 46
            height: width
            radius: width / 2
            color: Theme.alpha(Theme.colors.primary, 0.08)
            SymbolIcon {
                anchors.centerIn: parent
                name: root.icon
                size: 36
                color: Theme.colors.primary
            }
        }
        Item { width: 1; height: 24 }
        QuenText {
            width: parent.width
            text: root.title
            size: 20
            weight: 600
            horizontalAlignment: Text.AlignHCenter
        }
        Item { width: 1; height: 10 }
        QuenText {
            width: parent.width
            text: root.message
            size: 13
            height_: 1.6
            color: Theme.muted
            horizontalAlignment: Text.AlignHCenter
        }
        Item { width: 1; height: 24; visible: root.action !== null }
        Loader {
            width: parent.width
            sourceComponent: root.action
            active: root.action !== null
        }
    }
}
