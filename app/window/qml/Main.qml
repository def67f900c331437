import QtQuick
import Tandrel

// The one main window: the provider list, and the presented sheet as a modal panel over it.
// While a sheet is up the list takes neither focus nor input, so Tab cycles inside the sheet.
Window {
    id: window
    required property var root
    readonly property bool sheetUp: guidedLoader.item !== null || pairingLoader.item !== null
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

        // The scrim takes every click meant for the list while a sheet is up. It is made with
        // the sheet: the first use of a Qt enumeration costs milliseconds that the window's
        // first frame would otherwise wait for.
        Loader {
            anchors.fill: parent
            active: window.sheetUp
            sourceComponent: Rectangle {
                color: "black"
                opacity: Theme.dark ? 0.5 : 0.25
                Accessible.ignored: true
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.AllButtons
                    onWheel: (wheel) => { wheel.accepted = true }
                }
            }
        }
        // The sheets' views are loaded when a sheet is first presented, so that the window's
        // first frame waits for neither. The guided sheet is a panel near the top; the pager of
        // codes fills the window.
        Loader {
            id: guidedLoader
            width: Math.max(420, Math.min(560, window.width - 2 * Theme.xxl, 480))
            height: Math.min(implicitHeight, window.height - 2 * Theme.lg)
            anchors.horizontalCenter: parent.horizontalCenter
            y: Theme.lg
            focus: true
        }
        Loader {
            id: pairingLoader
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

    function presentSheet() {
        guidedLoader.source = ""
        pairingLoader.source = ""
        let loader = null
        if (root.sheetKind === "guided") {
            loader = guidedLoader
            loader.setSource("GuidedSheetView.qml",
                             { objectName: "guidedSheet", model: window.root.sheet, focus: true })
        } else if (root.sheetKind === "pairing") {
            loader = pairingLoader
            loader.setSource("PairingView.qml",
                             { objectName: "pairingSheet", model: window.root.sheet, focus: true })
        }
        if (loader !== null && loader.item !== null)
            loader.forceActiveFocus()
        else
            list.restoreFocus()
    }
    Connections {
        target: window.root
        function onSheetChanged() { window.presentSheet() }
    }
    Component.onCompleted: presentSheet()
}
