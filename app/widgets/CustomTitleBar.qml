import QtQuick
import ZebNimo

// The window's own title bar: icon, title, back, minimise, maximise/restore
// and close. Hidden (taking no space) in full screen.
Rectangle {
    id: bar
    property string title: "ZEB Nimo"
    property color background: Theme.titleBar
    property int barHeight: Theme.titleBarHeight
    // The page stack the back button pops (a stack around the bar when this
    // one is on its first page).
    property Item navigator: AppNavigator.stackView

    readonly property alias maximized: ctl.maximized
    readonly property bool barHidden: ctl.hidden

    color: background
    height: ctl.hidden ? 0 : barHeight
    visible: !ctl.hidden
    clip: true

    CustomTitleBarController { id: ctl }

    // The part of the bar with nothing on it but the window's move area,
    // between the title and the window buttons, in the bar's coordinates.
    readonly property rect emptyStrip: Qt.rect(brand.x + brand.width, 0,
                                               Math.max(0, buttons.x - brand.x - brand.width), height)

    function back() { ctl.back(bar.navigator, bar) }

    component WinBtn: Rectangle {
        id: btn
        property bool danger: false
        property int iconSize: 16
        readonly property bool hovered: area.containsMouse
        default property alias icon: slot.data
        signal tapped()
        width: Theme.windowButtonWidth
        height: Theme.titleBarHeight
        color: hovered ? (danger ? Theme.danger : Theme.hoverLight) : "transparent"
        Item {
            id: slot
            anchors.centerIn: parent
            width: btn.iconSize
            height: btn.iconSize
        }
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            onClicked: btn.tapped()
        }
    }

    // A press hands the window to the window manager's move at once (a drag
    // handler started a second move after the first, whose release the
    // window manager never saw); a double click toggles maximise.
    MouseArea {
        objectName: "titleBarStrip"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        onPressed: (mouse) => ctl.pressStrip(mouse.x, mouse.y)
    }

    Row {
        id: brand
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 10

        Item {
            width: 18
            height: 18
            anchors.verticalCenter: parent.verticalCenter
            RoundedPicture {
                id: icon
                anchors.fill: parent
                radius: 4
                color: "transparent"
                // At the screen's pixel size: the icon file's entry for it is decoded.
                sourceSize.width: 18
                sourceSize.height: 18
                source: Assets.icon("app_icon.ico")
                onStatusChanged: if (status === Image.Error && source != Assets.icon("tray_icon.ico"))
                                     source = Assets.icon("tray_icon.ico")
            }
            Rectangle {
                anchors.fill: parent
                radius: 4
                color: Theme.accent
                visible: icon.status === Image.Error
            }
        }
        AppText {
            anchors.verticalCenter: parent.verticalCenter
            text: bar.title
            color: Theme.textSecondary
            size: 12
            font.weight: Font.DemiBold
        }
    }

    Row {
        id: buttons
        anchors.right: parent.right
        anchors.top: parent.top

        WinBtn {
            objectName: "titleBarBack"
            onTapped: bar.back()
            // A rounded arrow pointing back.
            Rectangle { x: 2; y: 7; width: 12; height: 2; radius: 1; color: Theme.text }
            Rectangle { x: 1; y: 4.5; width: 7; height: 2; radius: 1; rotation: -45; color: Theme.text }
            Rectangle { x: 1; y: 9.5; width: 7; height: 2; radius: 1; rotation: 45; color: Theme.text }
        }
        WinBtn {
            objectName: "titleBarMinimize"
            onTapped: ctl.minimize()
            Rectangle { x: 3; y: 7.5; width: 10; height: 1.5; color: Theme.text }
        }
        WinBtn {
            objectName: "titleBarMaximize"
            iconSize: ctl.maximized ? 12 : 16
            onTapped: ctl.maximizeOrRestore()
            Rectangle {
                visible: !ctl.maximized
                x: 3; y: 3; width: 10; height: 10
                color: "transparent"; border.color: Theme.text; border.width: 1.5
            }
            // Two overlapping squares: restore.
            Rectangle {
                visible: ctl.maximized
                x: 3; y: 0; width: 9; height: 9
                color: "transparent"; border.color: Theme.text; border.width: 1.5
            }
            Rectangle {
                visible: ctl.maximized
                x: 0; y: 3; width: 9; height: 9
                color: bar.color; border.color: Theme.text; border.width: 1.5
            }
        }
        WinBtn {
            objectName: "titleBarClose"
            danger: true
            onTapped: ctl.close()
            Rectangle { anchors.centerIn: parent; width: 14; height: 1.5; rotation: 45; color: Theme.text }
            Rectangle { anchors.centerIn: parent; width: 14; height: 1.5; rotation: -45; color: Theme.text }
        }
    }
}
