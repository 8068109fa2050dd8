pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ZebNimo

// The launcher's "Ajustes" tab: one scrolling page of setting cards.
Item {
    id: page
    required property LauncherConfigController controller
    objectName: "launcherConfigPage"


    component SectionTitle: AppText {
        size: 15
        font.bold: true
        color: Theme.textSecondary
        Layout.topMargin: 18
        Layout.bottomMargin: 6
    }

    component Card: Rectangle {
        default property alias content: body.data
        Layout.fillWidth: true
        implicitHeight: body.implicitHeight + 28
        radius: 14
        color: Theme.cardSurface
        border.color: Theme.cardOutline
        ColumnLayout {
            id: body
            x: 16
            y: 14
            width: parent.width - 32
            spacing: 10
        }
    }

    component Note: AppText {
        color: Theme.textMuted
        size: 12
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    // A row with a title, a subtitle and something at its end.
    component SettingRow: Item {
        id: row
        property string title
        property string subtitle
        property string icon
        property bool tappable: false
        default property alias trailing: tail.data
        signal tapped()
        Layout.fillWidth: true
        implicitHeight: Math.max(texts.implicitHeight, tail.implicitHeight, 24)
        TapHandler { enabled: row.tappable; onTapped: row.tapped() }
        AppText {
            id: glyph
            visible: row.icon.length > 0
            anchors.verticalCenter: parent.verticalCenter
            text: row.icon
            size: 20
            color: Theme.accent
        }
        Column {
            id: texts
            x: glyph.visible ? glyph.width + 12 : 0
            width: row.width - x - (tail.width > 0 ? tail.width + 12 : 0)
            anchors.verticalCenter: parent.verticalCenter
            spacing: 2
            AppText { text: row.title; font.bold: true; width: parent.width; wrapMode: Text.Wrap }
            AppText {
                visible: row.subtitle.length > 0
                text: row.subtitle
                color: Theme.textMuted
                size: 12
                wrapMode: Text.Wrap
                width: parent.width
            }
        }
        Row {
            id: tail
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    component SwitchRow: SettingRow {
        id: switchRow
        property bool checked
        signal toggled(bool on)
        Switch {
            objectName: switchRow.objectName + "Switch"
            checked: switchRow.checked
            onToggled: switchRow.toggled(checked)
        }
    }

    // A label, a slider in the accent over its range and the value's bubble.
    component SliderRow: ColumnLayout {
        id: sliderRow
        property string label
        property real from
        property real to
        property int steps: 20
        property real value
        // What the setting keeps at most, when less than `to`: the handle stops there.
        property real limit: to
        property string bubbleText
        signal moved(real value)
        Layout.fillWidth: true
        spacing: 2
        AppText { text: sliderRow.label }
        RowLayout {
            Layout.fillWidth: true
            Slider {
                id: slider
                objectName: sliderRow.objectName + "Slider"
                Layout.fillWidth: true
                from: sliderRow.from
                to: sliderRow.to
                stepSize: (sliderRow.to - sliderRow.from) / sliderRow.steps
                snapMode: Slider.SnapAlways
                value: Math.min(Math.max(sliderRow.value, sliderRow.from), sliderRow.to)
                onMoved: {
                    sliderRow.moved(Math.min(value, sliderRow.limit))
                    if (value > sliderRow.limit)
                        value = Qt.binding(() => Math.min(Math.max(sliderRow.value, sliderRow.from), sliderRow.to))
                }
                background: Rectangle {
                    x: slider.leftPadding
                    y: slider.topPadding + slider.availableHeight / 2 - height / 2
                    width: slider.availableWidth
                    height: 4
                    radius: 2
                    color: Theme.fillStrong
                    Rectangle {
                        width: slider.visualPosition * parent.width
                        height: parent.height
                        radius: 2
                        color: Theme.accent
                    }
                }
                handle: Rectangle {
                    x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                    y: slider.topPadding + slider.availableHeight / 2 - height / 2
                    width: 18; height: 18; radius: 9
                    color: Theme.accent
                }
            }
            Rectangle {
                Layout.preferredWidth: 52
                Layout.preferredHeight: 24
                radius: 12
                color: Theme.accent
                AppText {
                    objectName: sliderRow.objectName + "Bubble"
                    anchors.centerIn: parent
                    text: sliderRow.bubbleText
                    size: 12
                    font.bold: true
                }
            }
        }
    }

    component Chip: Rectangle {
        id: chip
        property string label
        property bool selected
        signal tapped()
        implicitWidth: chipText.implicitWidth + 28
        implicitHeight: 34
        radius: 17
        color: selected ? Theme.accent : Theme.optionSurface
        border.color: selected ? Theme.accent : Theme.outline
        AppText {
            id: chipText
            anchors.centerIn: parent
            text: chip.label
            color: chip.selected ? Theme.text : Theme.textSecondary
        }
        MouseArea { anchors.fill: parent; onClicked: chip.tapped() }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: 28
            y: 20
            width: flick.width - 56
            spacing: 8

            AppText { text: "Ajustes"; size: 26; font.bold: true }

            SectionTitle { text: "Actualizaciones" }
            Card {
                SettingRow {
                    objectName: "configCheckUpdates"
                    title: "Verificar actualizaciones"
                    subtitle: page.controller.versionText
                    icon: "\u21BB"
                    tappable: true
                    onTapped: page.controller.checkForUpdates(page)
                }
                Note { text: "Al actualizar, tus repos, descargas y ajustes se conservan. Solo se reemplaza el ejecutable de la app." }
            }

            SectionTitle { text: "Fondo del Home (launcher)" }
            Card {
                Flow {
                    Layout.fillWidth: true
                    spacing: 8
                    Repeater {
                        model: ["Desactivado", "Automático TMDB", "Buscar TMDB", "Catálogo ZEB", "Imágenes gratis"]
                        delegate: Chip {
                            required property string modelData
                            required property int index
                            objectName: "bgChip" + index
                            label: modelData
                            selected: page.controller.bgChip === index
                            onTapped: page.controller.chooseBgChip(index)
                        }
                    }
                }
                ColumnLayout {
                    visible: page.controller.showUrlField
                    Layout.fillWidth: true
                    spacing: 4
                    AppText { text: "URL de imagen (elige una y pégala aquí)" }
                    TextField {
                        id: urlField
                        objectName: "bgUrlField"
                        Layout.fillWidth: true
                        color: Theme.text
                        font.pixelSize: Theme.px(Theme.fontSize)
                        // Made anew from the stored address whenever the settings change.
                        function reset() {
                            text = page.controller.homeBgUrl
                            cursorPosition = length
                        }
                        Component.onCompleted: {
                            reset()
                            page.controller.settingsChanged.connect(urlField.reset)
                        }
                        onTextEdited: page.controller.bgUrlEdited(text)
                        onAccepted: page.controller.bgUrlSubmitted(text)
                    }
                    Note { text: "TMDB / ZEB / gratis: pega la URL de la imagen elegida. Se aplica al instante en el Home." }
                }
                SliderRow {
                    objectName: "blur"
                    label: "Intensidad de blur"
                    from: 0; to: 32; steps: 32
                    value: page.controller.homeBgBlur
                    bubbleText: page.controller.bubbleWhole(page.controller.homeBgBlur)
                    onMoved: (v) => page.controller.setBlur(v)
                }
                SliderRow {
                    objectName: "dim"
                    label: "Oscurecer fondo"
                    from: 0; to: 1
                    limit: page.controller.dimLimit
                    value: page.controller.homeBgDim
                    bubbleText: page.controller.bubbleTwo(page.controller.homeBgDim)
                    onMoved: (v) => page.controller.setDim(v)
                }
                Note { text: "El fondo se aplica en tiempo real al Home. Usa blur y oscurecido para que el contenido se lea bien." }
            }

            SectionTitle { text: "Subtítulos" }
            Card {
                SwitchRow {
                    objectName: "subBold"
                    title: "Negrita"
                    checked: page.controller.subBold
                    onToggled: (on) => page.controller.setSubBold(on)
                }
                SwitchRow {
                    objectName: "subBg"
                    title: "Fondo detrás del texto"
                    checked: page.controller.subBg
                    onToggled: (on) => page.controller.setSubBg(on)
                }
                SliderRow {
                    objectName: "subSize"
                    label: "Tamaño"
                    from: 18; to: 72
                    value: page.controller.subSize
                    bubbleText: page.controller.bubble(page.controller.subSize)
                    onMoved: (v) => page.controller.setSubSize(v)
                }
                SliderRow {
                    objectName: "subMargin"
                    label: "Separación inferior"
                    from: 0; to: 80
                    value: page.controller.subMarginY
                    bubbleText: page.controller.bubble(page.controller.subMarginY)
                    onMoved: (v) => page.controller.setSubMarginY(v)
                }
                SliderRow {
                    objectName: "subBorder"
                    label: "Grosor del borde (por letra)"
                    from: 0; to: 8
                    value: page.controller.subBorder
                    bubbleText: page.controller.bubble(page.controller.subBorder)
                    onMoved: (v) => page.controller.setSubBorder(v)
                }
                SettingRow {
                    title: "Color del subtítulo"
                    Row {
                        spacing: 6
                        Repeater {
                            model: page.controller.swatches
                            delegate: Rectangle {
                                id: swatch
                                required property color modelData
                                required property int index
                                objectName: "swatch" + index
                                width: 26; height: 26; radius: 13
                                color: modelData
                                border.width: 2
                                border.color: page.controller.selectedSwatch === swatch.index
                                              ? Theme.accent : Theme.fillBright
                                MouseArea { anchors.fill: parent; onClicked: page.controller.chooseSwatch(swatch.index) }
                            }
                        }
                    }
                }
                Note { text: "El borde es un contorno negro por letra (no sombra). Se aplica en el player al abrir un stream." }
            }

            SectionTitle { text: "Descargas" }
            Card {
                SwitchRow {
                    objectName: "downloads"
                    title: "Habilitar descargas"
                    subtitle: "Muestra botones y gestiona archivos en Windows"
                    checked: page.controller.downloadsEnabled
                    onToggled: (on) => page.controller.setDownloadsEnabled(on)
                }
            }

            SectionTitle { text: "Windows" }
            Card {
                SettingRow {
                    title: "Crear acceso directo en el Escritorio"
                    subtitle: "ZEB Nimo.lnk en el escritorio (un clic para abrir)"
                    icon: "\u21F2"
                    AppButton {
                        objectName: "createShortcut"
                        text: "Crear"
                        onClicked: page.controller.createShortcut()
                    }
                }
                Rectangle { Layout.fillWidth: true; height: 1; color: Theme.cardOutline }
                SwitchRow {
                    objectName: "startWithWindows"
                    title: "Iniciar con Windows"
                    subtitle: "Se registra en el inicio de Windows. Se actualiza solo tras cada update."
                    checked: page.controller.startWithWindows
                    onToggled: (on) => page.controller.setStartWithWindows(on)
                }
                SwitchRow {
                    objectName: "closeToTray"
                    title: "Cerrar a la bandeja"
                    subtitle: "Al pulsar X se oculta en la flechita de notificaciones (bandeja) y sale de la barra de tareas. Minimizar sigue funcionando normal."
                    checked: page.controller.closeToTray
                    onToggled: (on) => page.controller.setCloseToTray(on)
                }
                SliderRow {
                    objectName: "uiScale"
                    label: "Escala de la UI"
                    from: 0.8; to: 1.4; steps: 12
                    value: page.controller.uiScale
                    bubbleText: page.controller.bubble(page.controller.uiScale)
                    onMoved: (v) => page.controller.setUiScale(v)
                }
                Note { text: "La escala se aplica de inmediato a toda la interfaz (sidebar, textos, cards)." }
            }

            SectionTitle { text: "Repositorios" }
            Card {
                SettingRow {
                    title: "Instalados"
                    subtitle: page.controller.reposText
                }
                SettingRow {
                    objectName: "clearCache"
                    title: "Limpiar caché de contenido"
                    subtitle: "Fuerza recarga de home/discover"
                    icon: "\u2672"
                    tappable: true
                    onTapped: page.controller.clearCache()
                }
            }
        }
    }

    UpdateNotice {
        id: notice
        parent: Overlay.overlay
    }

    function showNotice(text: string, ms: int) {
        notice.text = text
        notice.duration = ms
        notice.open()
    }
    Component.onCompleted: page.controller.notice.connect(page.showNotice)
}
