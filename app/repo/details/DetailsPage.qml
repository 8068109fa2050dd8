pragma ComponentBehavior: Bound
import QtQuick
import ZebNimo

// The details screen of one title: a spinner while it loads, the failure
// view, then the information view or, for a series, the episode browser.
// Everything it shows and does comes from the controller.
Rectangle {
    id: page
    required property DetailsController controller
    objectName: "detailsPage"
    color: Theme.background

    Spinner {
        objectName: "detailsLoading"
        anchors.centerIn: parent
        visible: page.controller.loading
    }

    Column {
        objectName: "detailsError"
        anchors.centerIn: parent
        visible: page.controller.failed
        spacing: 16
        width: Math.min(page.width - 48, 460)
        AppText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "⚠"
            size: 54
            color: Theme.textMuted
        }
        AppText {
            objectName: "detailsErrorText"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: page.controller.failureText
            size: 16
        }
        PrimaryButton {
            objectName: "detailsRetry"
            anchors.horizontalCenter: parent.horizontalCenter
            width: implicitWidth
            label: "Reintentar"
            onActivated: page.controller.retry()
        }
        AppButton {
            objectName: "detailsErrorBack"
            anchors.horizontalCenter: parent.horizontalCenter
            kind: AppButton.Flat
            text: "Volver"
            onClicked: AppNavigator.back()
        }
    }

    DetailsInfoView {
        objectName: "detailsInfo"
        controller: page.controller
        anchors.fill: parent
        readonly property bool shown: !page.controller.loading && !page.controller.failed
                                      && !page.controller.browsing
        visible: opacity > 0
        opacity: shown ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 280 } }
    }
    DetailsEpisodesView {
        objectName: "detailsEpisodes"
        controller: page.controller
        anchors.fill: parent
        readonly property bool shown: !page.controller.loading && !page.controller.failed
                                      && page.controller.browsing
        visible: opacity > 0
        opacity: shown ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 280 } }
    }

    AppText {
        objectName: "detailsNotice"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        visible: page.controller.errorText.length > 0
        text: "Error: " + page.controller.errorText
        color: Theme.danger
    }
}
