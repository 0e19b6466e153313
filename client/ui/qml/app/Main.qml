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
    // Shown by the entry point once the work queued during loading has run (first_show.h).
    visible: false
    title: "Tavelin"
    color: Theme.dark ? "#09090B" : "#F5F5F7"

    // The splash is always dark with the default accent.
    Binding { target: Theme; property: "dark"; value: true; when: !window.bridge.initialized }
    Binding { target: Theme; property: "accent"; value: Theme.defaultAccent; when: !window.bridge.initialized }

    // The root is named by its file rather than as a type, so that loading this window does not
    // compile the whole application before the splash can show.
    Loader {
        id: content
        objectName: "content"
        anchors.fill: parent
        sourceComponent: splash
    }
    readonly property bool ready: bridge.initialized
    onReadyChanged: showContent()
    function showContent() {
        if (ready) {
            content.setSource(Qt.resolvedUrl("TavelinApp.qml"), { bridge: window.bridge })
        } else {
            content.source = ""
            content.sourceComponent = splash
        }
    }

    // While the splash waits for the keyring and the server, the files of the root and of the
    // screens it may open with are loaded and compiled on the QML loader thread, so that the
    // swap costs only the creation of the screen.
    property var preparedScreens: []
    Component.onCompleted: {
        if (ready) {
            showContent()
            return
        }
        preparedScreens = ["TavelinApp.qml", "../auth/AuthPage.qml", "HomeShell.qml"].map(
            file => Qt.createComponent(Qt.resolvedUrl(file), Component.Asynchronous))
    }
    Component { id: splash; SplashPage {} }
}
