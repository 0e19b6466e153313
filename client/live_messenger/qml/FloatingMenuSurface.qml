import QtQuick
import Qt5Compat.GraphicalEffects
import Tavelin.Ui

// _FloatingMenuSurface: the rounded, frosted card that floating menus are made of (the
// message menu, the call chooser, the delete and edit dialogs). Children stack vertically;
// FloatingActionRow and FloatingMenuDivider are the usual ones, but any item fits.
//     FloatingMenuSurface {
//         width: 246
//         backdrop: Window.window ? Window.window.contentItem : null   // what to blur
//         FloatingActionRow { iconName: "call"; text: "Аудиозвонок"; onTriggered: ... }
//         FloatingMenuDivider {}
//         FloatingActionRow { iconName: "videocam"; text: "Видеозвонок"; onTriggered: ... }
//     }
// Inside a FloatingMenu the backdrop is set for you. Up and Down move between the rows
// (FloatingMenu wires that; on its own the surface leaves the keys to its parent).
Item {
    id: surface
    default property alias content: column.data
    // The item drawn behind the surface, blurred under it; none draws the fill alone.
    property Item backdrop: null
    readonly property real radius: 20
    readonly property bool dark: Theme.dark
    // The card's own palette: the product's dark card, and its light counterpart.
    readonly property color fill: dark ? Theme.alpha("#202126", 0.94) : Theme.alpha("#ffffff", 0.94)
    readonly property color edge: dark ? Theme.alpha("white", 0.10) : Theme.alpha("black", 0.08)

    implicitWidth: 246
    implicitHeight: column.implicitHeight

    SoftShadow {
        anchors.fill: parent
        radius: surface.radius
        color: surface.dark ? "#66000000" : "#29000000"
        verticalOffset: 12
        blur: 28
    }

    // The content behind the card, blurred, clipped to the rounded shape.
    Loader {
        anchors.fill: parent
        active: surface.backdrop !== null && surface.visible && surface.width > 0 && surface.height > 0
        sourceComponent: Item {
            ShaderEffectSource {
                id: behind
                anchors.fill: parent
                visible: false
                sourceItem: surface.backdrop
                live: true
                sourceRect: {
                    const origin = surface.backdrop ? surface.mapToItem(surface.backdrop, 0, 0) : Qt.point(0, 0)
                    return Qt.rect(origin.x, origin.y, surface.width, surface.height)
                }
            }
            GaussianBlur {
                id: blurred
                anchors.fill: parent
                source: behind
                deviation: 22
                radius: 32
                samples: 65
                visible: false
            }
            OpacityMask {
                anchors.fill: parent
                source: blurred
                maskSource: Rectangle { width: surface.width; height: surface.height; radius: surface.radius; visible: false }
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: surface.radius
        color: surface.fill
        border.width: 1
        border.color: surface.edge
    }

    Column {
        id: column
        width: parent.width
    }
}
