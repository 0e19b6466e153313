import QtQuick
import Tavelin.Ui

// TavelinApp: the root. It follows the bridge on every change: the theme, text scale,
// motion and background picture, and the home screen chosen from the session.
Item {
    id: app
    objectName: "tavelinApp"
    property var bridge: null
    readonly property alias host: overlay

    readonly property bool ready: bridge !== null && bridge !== undefined
    readonly property bool hasPicture: ready && bridge.backgroundSource.toString().length > 0

    Binding { target: Theme; property: "dark"; value: app.ready ? app.bridge.dark : true; when: app.ready }
    Binding { target: Theme; property: "accent"; value: app.ready ? app.bridge.accent : Theme.defaultAccent; when: app.ready }
    Binding { target: Theme; property: "textScale"; value: app.ready ? app.bridge.textScale : 1; when: app.ready }
    Binding { target: Theme; property: "motionEnabled"; value: app.ready ? app.bridge.animations : true; when: app.ready }
    Binding { target: Theme; property: "transparentBackground"; value: app.ready ? app.bridge.transparentBackground : false; when: app.ready }

    // The background layer: the screen colour, and the chosen picture over it.
    Rectangle {
        objectName: "appBackground"
        anchors.fill: parent
        color: Theme.dark ? "#09090B" : "#F5F5F7"
        Behavior on color { ColorAnimation { duration: 200 } }
        Image {
            objectName: "appBackgroundPicture"
            anchors.fill: parent
            visible: app.hasPicture
            source: app.hasPicture ? app.bridge.backgroundSource : ""
            fillMode: Image.PreserveAspectCrop
            opacity: app.ready ? app.bridge.backgroundOpacity : 1
            asynchronous: true
        }
        Rectangle {   // black in the darken blend mode is a black veil of the shade's opacity
            objectName: "appBackgroundShade"
            anchors.fill: parent
            visible: app.hasPicture
            color: "black"
            opacity: app.ready ? app.bridge.backgroundShade : 0
        }
    }

    OverlayHost {
        id: overlay
        anchors.fill: parent
    }

    readonly property int screen: ready ? bridge.screen : -1
    onScreenChanged: showScreen()
    Component.onCompleted: showScreen()

    // Each screen is loaded from its file when it is first needed: a start compiles only the
    // screen it opens with (the registration page alone pulls in the file dialogs).
    function showScreen() {
        if (!ready)
            overlay.setHomeSource("", {})
        else if (screen === AppBridge.Home)
            overlay.setHomeSource(Qt.resolvedUrl("HomeShell.qml"), { bridge: bridge })
        else if (screen === AppBridge.Registration)
            overlay.setHomeSource(Qt.resolvedUrl("../registration/RegistrationPage.qml"), { backend: bridge })
        else
            overlay.setHomeSource(Qt.resolvedUrl("../auth/AuthPage.qml"), { backend: bridge })
    }
}
