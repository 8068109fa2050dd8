import QtQuick
import QtQuick.Controls
import ZebNimo

// A sheet rising from the bottom edge: the whole window wide, on the app's
// dark card. A bare Drawer draws the style's light panel and is only as wide
// as the item it is declared in.
//
//   AppSheet { height: body.implicitHeight + 40; Column { id: body; ... } }
Drawer {
    parent: Overlay.overlay
    edge: Qt.BottomEdge
    width: parent ? parent.width : 800
    modal: true
    background: Rectangle { color: Theme.dialog; radius: Theme.dialogRadius }
}
