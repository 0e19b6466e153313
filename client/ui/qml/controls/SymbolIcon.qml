import QtQuick
import Tavelin.Ui

// A Material Symbols icon (rounded, weight 400) tinted with `color`.
Item {
    id: icon
    property string name
    property real size: 24
    property color color: Theme.muted
    width: size
    height: size

    Image {
        id: glyph
        anchors.fill: parent
        source: icon.name.length > 0 ? "qrc:/qt/qml/Tavelin/Ui/assets/icons/" + icon.name + ".svg" : ""
        sourceSize: Qt.size(icon.size * 2, icon.size * 2)
        visible: false
    }
    ShaderEffect {
        anchors.fill: parent
        readonly property var source: glyph
        readonly property vector4d tint: Qt.vector4d(icon.color.r, icon.color.g, icon.color.b, icon.color.a)
        fragmentShader: "qrc:/qt/qml/Tavelin/Ui/shaders/tint.frag.qsb"
    }
}
