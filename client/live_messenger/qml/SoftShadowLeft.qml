import QtQuick

// The shadow a page casts to its left while it is swiped away: black at 54 % fading out over
// its width (8 pixels of offset, 24 of blur).
Rectangle {
    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0.0; color: "transparent" }
        GradientStop { position: 0.75; color: Qt.rgba(0, 0, 0, 0.27) }
        GradientStop { position: 1.0; color: Qt.rgba(0, 0, 0, 0.54) }
    }
}
