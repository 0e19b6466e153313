import QtQuick
import QtQuick.Window

Window {
    id: root

    // The one AppState, handed in by the entry point.
    required property QtObject appState

    width: 1100
    height: 720
    visible: true
    title: "Tavelin"
    color: "#09090B"

    Loader {
        anchors.fill: parent
        sourceComponent: root.appState.initialized ? session : splash
    }

    Component {
        id: splash
        Splash {}
    }

    // The application root follows AppState.sessionState once the screens exist.
    Component {
        id: session
        Item {}
    }
}
