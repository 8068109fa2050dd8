import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Window
import ZebNimo

// The application frame every screen is drawn inside, outermost first: the
// closing veil, the resize borders, the text scale (Theme.pt), the download
// panel over the title bar and the update gate around the page stack.
Rectangle {
    id: app
    property BootstrapApp bootstrap
    // The window clears to the same colour: a rectangle under every page
    // would only fill the whole frame once more before the page covers it.
    color: Window.window && Qt.colorEqual(Window.window.color, Theme.background) ? "transparent"
                                                                                 : Theme.background

    // A closed popup leaves the keys to the window's content, where Escape
    // reaches no page: whatever around the page stack takes them gives them
    // back to it.
    Window.onActiveFocusItemChanged: {
        const item = Window.activeFocusItem
        let around = item === null
        for (let p = navigator.parent; p !== null && !around; p = p.parent)
            around = p === item
        if (around)
            navigator.forceActiveFocus()
    }

    // The download panel floats over the title bar and the pages: collapsed,
    // it rests in the bar's empty strip, where it covers none of a screen's
    // controls.
    DownloadProgressOverlay {
        id: downloadOverlay
        objectName: "downloadOverlay"
        anchors.fill: parent
        // The bar lies at the overlay's origin.
        restStrip: titleBar.emptyStrip
        pagesTop: titleBar.height

        Column {
            anchors.fill: parent

            // The title bar, above the pages, which are clipped below it: a
            // scrolled page neither covers it nor takes its clicks.
            CustomTitleBar {
                id: titleBar
                objectName: "titleBar"
                z: 1
                width: parent.width
                barHeight: Theme.titleBarHeight
                title: "ZEB Nimo"
                background: Theme.titleBar
                navigator: AppNavigator.stackView
            }

            // Update gate around the page stack.
            UpdateGate {
                id: updateGate
                includePatches: Services.settingsService ? Services.settingsService.notifyPatches : true
                width: parent.width
                height: parent.height - titleBar.height
                clip: true
                StackView {
                    id: navigator
                    objectName: "navigator"
                    anchors.fill: parent
                    initialItem: LauncherHome {}
                    focus: true
                    // Escape that no page took is a back request.
                    Keys.onEscapePressed: AppNavigator.requestBack()
                    Component.onCompleted: AppNavigator.stackView = navigator
                }
            }
        }
    }

    // Thin borders resize the frameless window from its edges and corners
    // (the window manager does the resizing, down to the minimum size).
    component ResizeBorder: MouseArea {
        property int edges
        z: 10
        enabled: Window.window !== null && Window.window.visibility === Window.Windowed
        acceptedButtons: Qt.LeftButton
        hoverEnabled: enabled
        onPressed: Window.window.startSystemResize(edges)
    }
    readonly property int resizeBorder: 5
    ResizeBorder {
        edges: Qt.LeftEdge
        cursorShape: Qt.SizeHorCursor
        x: 0; y: app.resizeBorder; width: app.resizeBorder; height: app.height - 2 * app.resizeBorder
    }
    ResizeBorder {
        edges: Qt.RightEdge
        cursorShape: Qt.SizeHorCursor
        x: app.width - app.resizeBorder; y: app.resizeBorder; width: app.resizeBorder; height: app.height - 2 * app.resizeBorder
    }
    ResizeBorder {
        edges: Qt.TopEdge
        cursorShape: Qt.SizeVerCursor
        x: app.resizeBorder; y: 0; width: app.width - 2 * app.resizeBorder; height: app.resizeBorder
    }
    ResizeBorder {
        edges: Qt.BottomEdge
        cursorShape: Qt.SizeVerCursor
        x: app.resizeBorder; y: app.height - app.resizeBorder; width: app.width - 2 * app.resizeBorder; height: app.resizeBorder
    }
    ResizeBorder {
        edges: Qt.LeftEdge | Qt.TopEdge
        cursorShape: Qt.SizeFDiagCursor
        x: 0; y: 0; width: app.resizeBorder * 2; height: app.resizeBorder * 2
    }
    ResizeBorder {
        edges: Qt.RightEdge | Qt.BottomEdge
        cursorShape: Qt.SizeFDiagCursor
        x: app.width - app.resizeBorder * 2; y: app.height - app.resizeBorder * 2; width: app.resizeBorder * 2; height: app.resizeBorder * 2
    }
    ResizeBorder {
        edges: Qt.RightEdge | Qt.TopEdge
        cursorShape: Qt.SizeBDiagCursor
        x: app.width - app.resizeBorder * 2; y: 0; width: app.resizeBorder * 2; height: app.resizeBorder * 2
    }
    ResizeBorder {
        edges: Qt.LeftEdge | Qt.BottomEdge
        cursorShape: Qt.SizeBDiagCursor
        x: 0; y: app.height - app.resizeBorder * 2; width: app.resizeBorder * 2; height: app.resizeBorder * 2
    }

    // The closing veil covers everything, the title bar and the borders
    // included, and swallows every click, wheel turn and key meanwhile.
    Rectangle {
        id: closingVeil
        objectName: "closingVeil"
        anchors.fill: parent
        z: 100
        visible: AppLifecycleUi.isClosing
        color: Theme.closingVeil
        focus: visible
        onVisibleChanged: if (visible) forceActiveFocus()
        Keys.onPressed: (event) => event.accepted = true
        Keys.onReleased: (event) => event.accepted = true
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            preventStealing: true
            onWheel: (wheel) => wheel.accepted = true
        }
        // Made only while closing: its animation would otherwise play,
        // hidden, for the whole run.
        Loader {
            anchors.fill: parent
            active: closingVeil.visible
            sourceComponent: Component {
                SpinnerScreen {
                    color: "transparent"
                    hasFixedText: true
                    fixedText: "Cerrando..."
                }
            }
        }
    }

    Connections {
        target: app.bootstrap
        function onShowUpdateSuccess(text) {
            updateDialog.active = true
            updateDialog.item.message = text
            updateDialog.item.open()
        }
    }

    // Made when it is first shown: most starts never show it, and its
    // dialog and layout types would load with the frame.
    Loader {
        id: updateDialog
        active: false
        sourceComponent: Component { UpdateSuccessDialog {} }
    }

    StoreNotice {}
}
