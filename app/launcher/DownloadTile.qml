pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import ZebNimo

// One download row; compact inside an open season card.
Rectangle {
    id: tile
    property int row
    property string entryId
    property string title
    property string details
    property string poster
    property string statusWord
    property string statusColor
    property string statusText
    property bool showProgress
    property real progress
    property bool indeterminate
    property string barColor
    property string error
    property var actions: []
    property bool compact: false
    signal acted(string action)

    readonly property var actionIcons: ({
        play: "▶", convert: "⇄", cancelConversion: "⊘", folder: "📁", pause: "⏸",
        resume: "▷", cancel: "✕", remove: "🗑", retry: "↻"
    })
    readonly property var actionTips: ({
        play: "Reproducir", convert: "Convertir a MKV", cancelConversion: "Cancelar conversión",
        folder: "Ver carpeta", pause: "Pausar", resume: "Reanudar", cancel: "Cancelar y borrar",
        remove: "Eliminar", retry: "Reintentar"
    })
    objectName: visible ? "downloadsTile_" + row : ""
    height: Math.max(compact ? 0 : 88, tileColumn.implicitHeight + 20)
    radius: 12
    color: compact ? "transparent" : Theme.fillFaint
    border.color: compact ? "transparent" : Theme.outlineSubtle
    DownloadThumb {
        visible: !tile.compact
        x: 10
        anchors.verticalCenter: parent.verticalCenter
        source: tile.poster
    }
    Column {
        id: tileColumn
        x: tile.compact ? 24 : 70
        y: 10
        width: parent.width - x - actionRow.width - 20
        spacing: 3
        AppText { width: parent.width; text: tile.title; elide: Text.ElideRight; font.weight: Font.DemiBold }
        AppText { width: parent.width; visible: text.length > 0; text: tile.details; size: 12; color: Theme.textMuted; elide: Text.ElideRight }
        Row {
            spacing: 8
            AppText { text: tile.statusWord; size: 12; color: tile.statusColor; font.weight: Font.DemiBold }
            AppText { visible: text.length > 0; text: tile.statusText; size: 12; color: Theme.textSecondary }
        }
        ProgressBar {
            visible: tile.showProgress
            width: parent.width
            from: 0
            to: 1
            value: tile.progress
            indeterminate: tile.indeterminate
            Material.accent: tile.barColor.length > 0 ? tile.barColor : Theme.accent
        }
        AppText {
            visible: tile.error.length > 0
            width: parent.width
            text: tile.error
            size: 12
            color: Theme.danger
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }
    Row {
        id: actionRow
        anchors.right: parent.right
        anchors.rightMargin: 10
        anchors.verticalCenter: parent.verticalCenter
        Repeater {
            model: tile.actions
            delegate: IconButton {
                required property string modelData
                objectName: "downloadsAction_" + tile.row + "_" + modelData
                text: tile.actionIcons[modelData]
                tip: tile.actionTips[modelData]
                onClicked: tile.acted(modelData)
            }
        }
    }
}
