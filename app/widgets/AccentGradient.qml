import QtQuick
import ZebNimo

// The primary fill of buttons: the accent to a deeper red, left to right.
Gradient {
    orientation: Gradient.Horizontal
    GradientStop { position: 0; color: Theme.accent }
    GradientStop { position: 1; color: Theme.accentDeep }
}
