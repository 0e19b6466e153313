import QtQuick
import Tavelin.Ui
import Tavelin.LiveCalls

// The shell's call banner layer: the incoming banner while a call rings for the user,
// otherwise the active banner while the user is in a call, never both; and the ringing.
// It fills the layer and takes input only where a banner is.
Item {
    id: layer
    objectName: "callBanners"
    property var state: null
    readonly property alias route: route
    readonly property alias ringer: ringer
    // The shell's top safe-area inset.
    property real topInset: 0

    CallRoute { id: route; state: layer.state }
    CallRinger { id: ringer; state: layer.state }
    Component.onCompleted: CallPages.follow(route)

    IncomingCallBanner {
        id: incoming
        route: route
        visible: route.banner === "incoming"
        enabled: visible
        y: layer.topInset + 12
        width: Math.min(520, layer.width - 24)
        x: (layer.width - width) / 2
        height: implicitHeight
    }
    ActiveCallBanner {
        id: active
        route: route
        visible: route.banner === "active"
        enabled: visible
        y: layer.topInset + 12
        width: Math.min(430, layer.width - 24)
        x: (layer.width - width) / 2
        height: implicitHeight
    }
}
