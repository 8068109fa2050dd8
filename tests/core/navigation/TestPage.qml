import QtQuick
import ZebNimo

Item {
    required property ScreenController controller
    objectName: "testPage"
}
