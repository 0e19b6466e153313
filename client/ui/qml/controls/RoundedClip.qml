import QtQuick

// Shows another item clipped to a rounded rectangle of `radius` (a circle for half the
// size), drawn by a precompiled shader. The clipped item is hidden and drawn only here.
ShaderEffect {
    id: effect
    property Item sourceItem: null
    property real radius: 0
    readonly property size itemSize: Qt.size(width, height)
    readonly property real cornerRadius: Math.max(0, Math.min(radius, width / 2, height / 2))
    readonly property var source: sourceProxy
    fragmentShader: "qrc:/qt/qml/Tavelin/Ui/shaders/roundmask.frag.qsb"

    ShaderEffectSource {
        id: sourceProxy
        sourceItem: effect.sourceItem
        hideSource: true
        visible: false
    }
}
