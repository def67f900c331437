import QtQuick
import Tandrel

// The one main window: the provider list, and the presented sheet as a modal panel over it.
// While a sheet is up the list takes neither focus nor input, so Tab cycles inside the sheet.
Window {
    id: window
    required property var root
    readonly property bool sheetUp: sheetLoader.item !== null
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
        enabled: !window.sheetUp
        behindSheet: window.sheetUp
    }

    Item {
        id: sheetHost
        objectName: "sheetHost"
        anchors.fill: parent
        visible: window.sheetUp

        // The scrim takes every click meant for the list while a sheet is up.
        Rectangle {
            anchors.fill: parent
            color: "black"
            opacity: Theme.dark ? 0.5 : 0.25
            Accessible.ignored: true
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
        }
    }

    // Window-wide, so they work wherever the focus is. While an attempt runs they are its
    // "Cancel".
    Shortcut {
        sequences: ["Escape", "Ctrl+W"]
        enabled: window.sheetUp
        onActivated: window.root.dismissSheet()
    }
    // One sequence each: the same keys listed twice make the shortcut ambiguous, and then it
    // never fires.
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: window.close()
    }

    Component {
        id: guidedSheet
        FocusScope {
            GuidedSheetView {
                objectName: "guidedSheet"
                focus: true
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
            focus: true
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
        else
            list.restoreFocus()
    }
    Connections {
        target: window.root
        function onSheetChanged() { window.presentSheet() }
    }
    Component.onCompleted: presentSheet()
}
