import QtQuick
import QtQuick.Controls
import ZebNimo

// The launcher: the first page of the application.
Page {
    objectName: "launcherHome"
    background: Rectangle { color: Theme.background }
}
