pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import ZebNimo

// The drop-down list: the field, its popup and its rows, dark with white
// texts at the text scale; the current row in the accent.
//
//   AppComboBox { model: options; textRole: "label"; onActivated: (i) => pick(i) }
ComboBox {
    id: control
    font.pixelSize: Theme.px(Theme.fontSize)

    contentItem: AppText {
        leftPadding: 12
        rightPadding: control.indicator.width + 8
        text: control.displayText
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    indicator: AppText {
        x: control.width - width - 12
        y: (control.height - height) / 2
        text: "▾"
        color: Theme.textSecondary
    }
    background: Rectangle {
        implicitWidth: 160
        implicitHeight: 44
        radius: 10
        color: control.hovered || control.popup.visible ? Qt.tint(Theme.panel, Theme.hoverLight) : Theme.panel
        border.width: 1
        border.color: control.activeFocus ? Theme.accent : Theme.outline
    }
    delegate: ItemDelegate {
        id: row
        required property int index
        required property var model
        width: ListView.view ? ListView.view.width : control.width
        highlighted: control.highlightedIndex === row.index
        contentItem: AppText {
            // An array's rows carry their entry as modelData; a model's, their roles.
            text: control.textRole.length === 0 ? row.model.modelData
                  : Array.isArray(control.model) ? row.model.modelData[control.textRole]
                  : row.model[control.textRole]
            color: row.index === control.currentIndex ? Theme.accent : Theme.text
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            color: row.highlighted || row.hovered ? Theme.hoverLight : "transparent"
        }
    }
    popup: Popup {
        y: control.height + 4
        width: control.width
        implicitHeight: Math.min(contentItem.implicitHeight + 12, 320)
        padding: 6
        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
            ScrollIndicator.vertical: ScrollIndicator {}
        }
        background: Rectangle {
            color: Theme.dialog
            radius: 10
            border.width: 1
            border.color: Theme.outlineSubtle
        }
    }
}
