import QtQuick
import QtQuick.Window
import Tandrel

// The one main window: the provider list, and the presented sheet as a modal panel over it.
Window {
    id: window
    required property var root
    title: "Quotrix Tandrel"
    width: 680
    height: 620
    minimumWidth: 620
    minimumHeight: 560
    color: Theme.bg
    visible: true

    ProviderListView {
        id: list
        objectName: "providerList"
        anchors.fill: parent
        model: window.root.providerList
        Component.onCompleted: window.root.contentShown()
    }

    Item {
        id: sheetHost
        objectName: "sheetHost"
        anchors.fill: parent
        visible: sheetLoader.item !== null

        // The scrim takes every click meant for the list while a sheet is up.
        Rectangle {
            anchors.fill: parent
            color: Theme.ink
            opacity: 0.25
            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.AllButtons
                onWheel: (wheel) => { wheel.accepted = true }
            }
        }
        Loader {
            id: sheetLoader
            objectName: "sheetLoader"
            anchors.fill: parent
            focus: true
            Keys.onEscapePressed: window.root.dismissSheet()
        }
    }

    Component {
        id: guidedSheet
        Item {
            focus: true
            GuidedSheetView {
                objectName: "guidedSheet"
                model: window.root.sheet
                width: Math.max(420, Math.min(560, window.width - 2 * Theme.xxl, 480))
                height: Math.min(implicitHeight, window.height - 2 * Theme.lg)
                anchors.horizontalCenter: parent.horizontalCenter
                y: Theme.lg
            }
        }
    }
    Component {
        id: pairingSheet
        PairingView {
            objectName: "pairingSheet"
            model: window.root.sheet
        }
    }

    function presentSheet() {
        sheetLoader.sourceComponent = undefined
        if (root.sheetKind === "guided")
            sheetLoader.sourceComponent = guidedSheet
        else if (root.sheetKind === "pairing")
            sheetLoader.sourceComponent = pairingSheet
        if (sheetLoader.item)
            sheetLoader.forceActiveFocus()
    }
    Connections {
        target: window.root
        function onSheetChanged() { window.presentSheet() }
    }
    Component.onCompleted: presentSheet()
}
