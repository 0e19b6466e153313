import QtQuick
import QtQuick.Controls

// Shown while the saved session is being restored.
Rectangle {
    color: "#09090B"

    Column {
        anchors.centerIn: parent
        spacing: 0

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Tavelin"
            color: "#FAFAFA"
            font.pixelSize: 32
            font.weight: Font.Bold
        }
        Item { width: 1; height: 12 }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Ваше пространство для общения"
            color: "#A1A1AA"
        }
        Item { width: 1; height: 40 }
        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 22
            height: 22
            running: true
            palette.dark: "#2AABEE"
        }
    }
}
