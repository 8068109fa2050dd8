pragma ComponentBehavior: Bound
import QtQuick
import ZebNimo

// The settings panel: speed, picture, subtitles and audio, colour, sleep
// timer, then the switches and the rows that leave the panel.
Flickable {
    id: settings
    required property DesktopPlayerController controller
    contentHeight: column.implicitHeight + 16
    clip: true

    // What takes the focus when the panel opens: the current speed's chip
    // while its group is open.
    function focusTarget(): Item {
        if (!controller.speedOpen) return null
        for (let i = 0; i < speedChips.count; ++i) {
            const chip = speedChips.itemAt(i) as PlayerOptionChip
            if (chip && chip.selected) return chip
        }
        return null
    }

    Column {
        id: column
        width: settings.width
        topPadding: 8

        PlayerSettingsGroup {
            objectName: "groupSpeed"
            icon: "speed"
            title: "Velocidad"
            value: settings.controller.speedText
            open: settings.controller.speedOpen
            onToggled: settings.controller.toggleGroup("speed")
            Flow {
                width: parent.width
                spacing: 8
                Repeater {
                    id: speedChips
                    model: settings.controller.speedChips
                    delegate: PlayerOptionChip {
                        id: chip1
                        readonly property DesktopPlayerController ctl: settings.controller
                        required property var modelData
                        objectName: "speedChip" + modelData.label
                        label: modelData.label
                        selected: modelData.selected
                        onTapped: chip1.ctl.setSpeed(chip1.modelData.value)
                    }
                }
            }
        }
        PlayerSettingsGroup {
            objectName: "groupImage"
            icon: settings.controller.fitIcon
            title: "Imagen"
            value: settings.controller.fitLabel
            open: settings.controller.imageOpen
            onToggled: settings.controller.toggleGroup("image")
            Flow {
                width: parent.width
                spacing: 8
                Repeater {
                    model: settings.controller.fitChips
                    delegate: PlayerOptionChip {
                        id: chip2
                        readonly property DesktopPlayerController ctl: settings.controller
                        required property var modelData
                        label: modelData.label
                        icon: modelData.icon
                        selected: modelData.selected
                        onTapped: chip2.ctl.setFitAt(chip2.modelData.value)
                    }
                }
            }
        }
        PlayerSettingsGroup {
            objectName: "groupSubs"
            icon: "closed_caption"
            title: "Subtítulos y audio"
            value: settings.controller.subsGroupValue
            open: settings.controller.subsOpen
            onToggled: settings.controller.toggleGroup("subs")
            PlayerStepper {
                objectName: "stepSubScale"
                label: "Tamaño"
                valueText: settings.controller.subScaleText
                onMinus: settings.controller.adjSubScale(-0.1)
                onPlus: settings.controller.adjSubScale(0.1)
            }
            PlayerStepper {
                objectName: "stepSubDelay"
                label: "Retraso de subtítulos"
                valueText: settings.controller.subDelayText
                onMinus: settings.controller.adjSubDelay(-0.1)
                onPlus: settings.controller.adjSubDelay(0.1)
            }
            PlayerStepper {
                objectName: "stepAudioDelay"
                label: "Sincronía de audio"
                valueText: settings.controller.audioDelayText
                onMinus: settings.controller.adjAudioDelay(-0.1)
                onPlus: settings.controller.adjAudioDelay(0.1)
            }
            PlayerOptionChip {
                objectName: "resetSubAudio"
                label: "Restablecer"
                icon: "restart_alt"
                onTapped: settings.controller.resetSubAudio()
            }
        }
        PlayerSettingsGroup {
            objectName: "groupColor"
            icon: "palette"
            title: "Color"
            value: settings.controller.colorGroupValue
            open: settings.controller.colorOpen
            onToggled: settings.controller.toggleGroup("color")
            PlayerStepper {
                label: "Brillo"
                valueText: "" + Math.round(settings.controller.brightness)
                onMinus: settings.controller.adjColor("brightness", -5)
                onPlus: settings.controller.adjColor("brightness", 5)
            }
            PlayerStepper {
                label: "Contraste"
                valueText: "" + Math.round(settings.controller.contrast)
                onMinus: settings.controller.adjColor("contrast", -5)
                onPlus: settings.controller.adjColor("contrast", 5)
            }
            PlayerStepper {
                label: "Saturación"
                valueText: "" + Math.round(settings.controller.saturation)
                onMinus: settings.controller.adjColor("saturation", -5)
                onPlus: settings.controller.adjColor("saturation", 5)
            }
            PlayerOptionChip {
                label: "Restablecer"
                icon: "restart_alt"
                onTapped: settings.controller.resetColor()
            }
        }
        PlayerSettingsGroup {
            objectName: "groupSleep"
            icon: "bedtime"
            title: "Temporizador"
            value: settings.controller.sleepValue
            open: settings.controller.sleepOpen
            onToggled: settings.controller.toggleGroup("sleep")
            Flow {
                width: parent.width
                spacing: 8
                Repeater {
                    model: settings.controller.sleepChips
                    delegate: PlayerOptionChip {
                        id: chip3
                        readonly property DesktopPlayerController ctl: settings.controller
                        required property var modelData
                        label: modelData.label
                        selected: modelData.selected
                        onTapped: chip3.ctl.setSleep(chip3.modelData.value)
                    }
                }
            }
        }
        Rectangle {
            x: 20
            width: parent.width - 40
            height: 1
            color: Theme.field
        }
        Item { width: 1; height: 6 }
        PlayerPanelTile {
            objectName: "autoNextRow"
            visible: settings.controller.hasEpisodes
            title: "Reproducir siguiente automáticamente"
            leadingIcon: "skip_next"
            hasTrailing: true
            trailing: PlayerSwitch { checked: settings.controller.autoNext }
            onTapped: settings.controller.toggleAutoNext()
        }
        PlayerPanelTile {
            objectName: "loopRow"
            title: "Repetir"
            leadingIcon: "repeat_one"
            hasTrailing: true
            trailing: PlayerSwitch { checked: settings.controller.loop }
            onTapped: settings.controller.toggleLoop()
        }
        PlayerPanelTile {
            objectName: "pipRow"
            title: settings.controller.pip ? "Salir de imagen en imagen" : "Imagen en imagen"
            leadingIcon: "picture_in_picture"
            onTapped: settings.controller.togglePip()
        }
        PlayerPanelTile {
            objectName: "partyRow"
            title: "Crear sala Party"
            leadingIcon: "group"
            onTapped: settings.controller.requestCreateRoom()
        }
        PlayerPanelTile {
            objectName: "helpRow"
            title: "Atajos de teclado"
            leadingIcon: "keyboard"
            onTapped: settings.controller.openHelpFromPanel()
        }
    }
}
