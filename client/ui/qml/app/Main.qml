import QtQuick
import QtQuick.Window
import Tavelin.Ui

// The window: the splash while AppState initialises, then the application root.
Window {
    id: window
    required property AppBridge bridge
    width: 1100
    height: 720
    minimumWidth: 360
    minimumHeight: 560
    visible: true
    title: "Tavelin"
    color: Theme.dark ? "#09090B" : "#F5F5F7"

    // The splash is always dark with the default accent.
    Binding { target: Theme; property: "dark"; value: true; when: !window.bridge.initialized }
    Binding { target: Theme; property: "accent"; value: Theme.defaultAccent; when: !window.bridge.initialized }

    Loader {
        anchors.fill: parent
        sourceComponent: window.bridge.initialized ? root : splash
    }
    Component { id: splash; SplashPage {} }
    Component { id: root; TavelinApp { bridge: window.bridge } }
}
