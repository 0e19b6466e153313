import QtQuick
import Tavelin.Ui

// SplashPage: shown while the application state initialises.
Rectangle {
    objectName: "splashPage"
    color: Theme.colors.background

    Rectangle {   // the empty top bar
        width: parent.width
        height: 56
        color: Theme.colors.surface
    }
    Column {
        anchors.centerIn: parent
        QuenLogo { size: 88; anchors.horizontalCenter: parent.horizontalCenter }
        Item { width: 1; height: 24 }
        QuenText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Tavelin"
            size: 32
            weight: 700
        }
        Item { width: 1; height: 12 }
        QuenText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Ваше пространство для общения"
            color: Theme.muted
        }
        Item { width: 1; height: 40 }
        Spinner {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 22
            height: 22
            stroke: 2
        }
    }
}
