import QtQuick

// The primary fill of the player's controls: the accent to a deeper red.
Gradient {
    orientation: Gradient.Horizontal
    GradientStop { position: 0; color: "#E50914" }
    GradientStop { position: 1; color: "#B20710" }
}
