pragma ComponentBehavior: Bound
import QtQuick
import ZebNimo

// The keyboard shortcuts; a click anywhere hides them.
Rectangle {
    id: help
    required property DesktopPlayerController controller
    // Made when first asked for: it shows once made, so that showing fades in too.
    property bool made: false
    readonly property bool shown: made && controller.commands.showHelp
    Component.onCompleted: made = true
    color: Theme.shadeBottom
    opacity: shown ? 1 : 0
    visible: opacity > 0
    Behavior on opacity { NumberAnimation { duration: 260; easing.type: Easing.OutCubic } }

    readonly property var rows: [
        ["Espacio / K", "Reproducir o pausar"], ["← →", "Retroceder / adelantar 10 s"],
        ["Shift + ← →", "30 s"], ["↑ ↓", "Volumen"], ["M", "Silenciar"],
        ["F", "Pantalla completa"], ["N", "Siguiente episodio"], ["I", "Omitir intro o créditos"],
        ["0 – 9", "Saltar al 0 % – 90 %"], ["< >", "Velocidad"], ["A", "Cambiar ajuste de imagen"],
        ["C", "Audio y subtítulos"], ["E", "Episodios"], ["V", "Servidores"], ["S", "Ajustes"],
        ["Esc", "Cerrar / salir"]
    ]

    MouseArea {
        anchors.fill: parent
        onClicked: help.controller.commands.hideHelp()
        onWheel: function (wheel) { wheel.accepted = true }
    }
    Flickable {
        anchors.fill: parent
        anchors.margins: 20
        contentHeight: Math.max(height, box.height)
        interactive: box.height > height
        MouseArea {
            width: parent.width
            height: parent.height
            onClicked: help.controller.commands.hideHelp()
        }
        Rectangle {
            id: box
            objectName: "helpBox"
            width: Math.min(560, parent.width)
            x: (parent.width - width) / 2
            y: Math.max(0, (help.height - 40 - height) / 2)
            height: content.implicitHeight + 48
            radius: 18
            color: Theme.helpPanel
            border.color: Theme.outlineSoft
            scale: help.shown ? 1 : 0.94
            Behavior on scale { NumberAnimation { duration: 260; easing.type: Easing.OutCubic } }
            Column {
                id: content
                x: 24
                y: 24
                width: parent.width - 48
                // Whole in the program's 720 px window, the title bar taken.
                spacing: 4
                Row {
                    spacing: 10
                    PlayerIcon { name: "keyboard"; size: 22; color: Theme.accent }
                    AppText { text: "Atajos de teclado"; size: 18; font.weight: Font.Black }
                }
                Item { width: 1; height: 8 }
                Repeater {
                    model: help.rows
                    delegate: Row {
                        id: line
                        required property var modelData
                        spacing: 14
                        Rectangle {
                            width: Math.max(110, keyText.implicitWidth + 20)
                            height: 26
                            radius: 6
                            color: Theme.fillSubtle
                            border.color: Theme.outlineKey
                            AppText { id: keyText; anchors.centerIn: parent; text: line.modelData[0]; size: 12.5; font.bold: true }
                        }
                        AppText { anchors.verticalCenter: parent.verticalCenter; text: line.modelData[1]; size: 13.5; color: Theme.textLight }
                    }
                }
                Item { width: 1; height: 8 }
                AppText {
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: "Toca dos veces a los lados para saltar 10 s, y al centro para pantalla completa."
                    size: 12.5
                    color: Theme.textStatus
                }
            }
        }
    }
}
