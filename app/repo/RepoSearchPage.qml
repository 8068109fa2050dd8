import QtQuick
import QtQuick.Controls
import ZebNimo

// The search tab: a field submitted with Enter, the results as posters.
Rectangle {
    id: page
    required property RepoSearchController controller
    objectName: "repoSearchPage"
    color: Theme.background

    TextField {
        id: field
        objectName: "repoSearchField"
        x: 24
        y: 20
        width: parent.width - 48
        height: 48
        leftPadding: 44
        color: Theme.text
        placeholderText: page.controller.hint
        placeholderTextColor: Theme.textMuted
        font.pixelSize: Theme.px(14)
        background: Rectangle { color: Theme.dialog; radius: 12 }
        onAccepted: page.controller.submit(text)
        AppText {
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            text: "⚲"
            size: 16
            color: Theme.textMuted
        }
    }
    // The field takes the keyboard whenever the tab is shown.
    onVisibleChanged: if (visible) field.forceActiveFocus()
    Component.onCompleted: if (visible) field.forceActiveFocus()

    Item {
        id: body
        anchors.top: field.bottom
        anchors.topMargin: 12
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        BusyIndicator {
            anchors.centerIn: parent
            visible: page.controller.loading
            running: visible
        }
        AppText {
            objectName: "repoSearchError"
            anchors.centerIn: parent
            width: parent.width - 80
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            visible: !page.controller.loading && page.controller.errorText.length > 0
            text: page.controller.errorText
        }
        AppText {
            objectName: "repoSearchPrompt"
            anchors.centerIn: parent
            visible: !page.controller.loading && page.controller.errorText.length === 0
                     && page.controller.count === 0
            text: "Escribe para buscar"
            color: Theme.textMuted
        }
        PosterGrid {
            objectName: "repoSearchGrid"
            anchors.fill: parent
            anchors.margins: 24
            // Each cell carries the 16 px gap at its right; the last gap sits in the margin.
            anchors.rightMargin: 24 - 16
            controller: page.controller
            visible: !page.controller.loading && page.controller.errorText.length === 0
                     && page.controller.count > 0
        }
    }
}
