import QtQuick
import ZebNimo

// The title's logo, or its name in heavy white type when there is none or
// it fails to load.
Item {
    id: brand
    required property DesktopPlayerController controller
    property real logoHeight: 56
    property real fontSize: 26
    property int alignment: Text.AlignHCenter
    readonly property bool showLogo: controller.logoUrl !== "" && logo.status !== Image.Error
    implicitWidth: showLogo ? logo.implicitWidth : name.implicitWidth
    implicitHeight: showLogo ? logoHeight : name.implicitHeight

    Image {
        id: logo
        visible: brand.showLogo
        height: brand.logoHeight
        width: parent.width
        fillMode: Image.PreserveAspectFit
        horizontalAlignment: brand.alignment === Text.AlignLeft ? Image.AlignLeft : Image.AlignHCenter
        sourceSize.height: Math.round(brand.logoHeight * 3)
        source: brand.controller.logoUrl
        asynchronous: true
    }
    AppText {
        id: name
        objectName: "brandTitle"
        visible: !brand.showLogo
        width: parent.width
        text: brand.controller.displayTitle
        size: brand.fontSize
        font.weight: Font.Black
        horizontalAlignment: brand.alignment
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        style: Text.Raised
        styleColor: Theme.shade
    }
}
