import QtQuick
import QtQuick.Window

Window {
    id: root
    width: 1100
    height: 720
    visible: true
    title: "Tavelin"
    color: "#101418"

    Text {
        anchors.centerIn: parent
        text: "Tavelin"
        color: "#e0e3e8"
        font.pixelSize: 40
    }
}
