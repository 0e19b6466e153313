import QtQuick
import Tavelin.Ui

// FigmaIcon: one of the product's vector icons under assets/figma.
Image {
    property string name
    property real size: 24
    width: size
    height: size
    source: name.length > 0 ? "qrc:/qt/qml/Tavelin/Ui/assets/figma/" + name + ".svg" : ""
    sourceSize: Qt.size(size * 2, size * 2)
    fillMode: Image.PreserveAspectFit
    smooth: true
}
