import QtQuick
import QtQuick.Controls
import ZebNimo

// The menu: dark, white texts at the text scale, a hover layer on its rows.
//
//   AppMenu { id: menu; AppMenuItem { text: "Borrar"; onTriggered: remove() } }
Menu {
    id: menu
    padding: 6
    delegate: AppMenuItem {}
    background: Rectangle {
        implicitWidth: 180
        color: Theme.dialog
        radius: 10
        border.width: 1
        border.color: Theme.outlineSubtle
    }
}
