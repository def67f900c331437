import QtQuick
import Tandrel

// The pager of pairing codes, filling the window with the surface colour, the code centred.
// Left and Right page wherever the focus is inside it. The one suggested action is filled and
// is what Return presses: "Next" while a code was never shown, then "Done", and on the expired
// notice "Show a new one". Closing with codes never shown asks first, in place of the buttons.
FocusScope {
    id: pager
    required property var model
    readonly property real side: model.codeSide(width, height)
    Accessible.role: Accessible.Dialog
    Accessible.name: pager.model.heading

    Keys.onPressed: (event) => { event.accepted = pager.model.handleKey(event.key) }
    Keys.onReturnPressed: pager.model.pressDefault()
    Keys.onEnterPressed: pager.model.pressDefault()
    onActiveFocusChanged: pager.model.pagerIsFocused = activeFocus

    function focusDefault() {
        if (pager.model.expired)
            redo.forceActiveFocus()
        else if (pager.model.asksToClose)
            keepShowing.forceActiveFocus()
        else
            code.forceActiveFocus()
    }
    Component.onCompleted: {
        pager.model.appear()
        pager.showsExpired = pager.model.expired
        pager.focusDefault()
    }
    // The notice, the code panel and the question swap their controls; the focus follows.
    property bool showsExpired: false
    property bool showsQuestion: false
    Connections {
        target: pager.model
        function onChanged() {
            if (pager.showsExpired !== pager.model.expired
                    || pager.showsQuestion !== pager.model.asksToClose) {
                pager.showsExpired = pager.model.expired
                pager.showsQuestion = pager.model.asksToClose
                pager.focusDefault()
            } else if (pager.model.pagerIsFocused && !pager.activeFocus) {
                pager.focusDefault()
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
        Accessible.ignored: true
    }

    Column {
        objectName: "pagerColumn"
        anchors.horizontalCenter: parent.horizontalCenter
        y: Theme.xxl
        width: pager.side

        Text {
            objectName: "accountLine"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            visible: text.length > 0
            text: pager.model.accountLine
            color: Theme.dim
            font.pixelSize: Theme.captionSize
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item { visible: pager.model.accountLine.length > 0; width: 1; height: 4 }
        Text {
            objectName: "pagerHeading"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: pager.model.heading
            color: Theme.ink
            font.pixelSize: Theme.headingSize
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Item { width: 1; height: 8 }
        // Hidden on the expired notice, where there is nothing to scan; it keeps its line.
        Text {
            objectName: "instruction"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            opacity: pager.model.expired ? 0 : 1
            text: pager.model.instruction
            color: Theme.dim
            font.pixelSize: Theme.captionSize
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.ignored: pager.model.expired
        }
        // What the phone will show, as the verification read it.
        Text {
            objectName: "usageSummary"
            visible: text !== ""
            width: parent.width
            topPadding: 8
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: pager.model.usageSummary
            color: Theme.ink
            font.pixelSize: Theme.captionSize
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Item { width: 1; height: 16 }

        Column {
            objectName: "expiredPanel"
            visible: pager.model.expired
            width: parent.width
            Item {
                width: pager.side
                height: pager.side
                Text {
                    objectName: "expiredNotice"
                    anchors.centerIn: parent
                    width: parent.width - 2 * Theme.xl
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: pager.model.expiredNotice
                    color: Theme.ink
                    font.pixelSize: Theme.bodySize
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
            }
            Item { width: 1; height: 16 }
            PrimaryButton {
                id: redo
                objectName: "redoButton"
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Show a new one"
                onClicked: pager.model.redo()
            }
        }

        Column {
            objectName: "codePanel"
            visible: !pager.model.expired && pager.model.hasCode
            width: parent.width
            Item {
                id: code
                objectName: "codeImage"
                width: pager.side
                height: pager.side
                activeFocusOnTab: true
                Accessible.role: Accessible.Button
                Accessible.name: pager.model.codeLabel
                Accessible.description: pager.model.codeHint
                Accessible.focusable: true
                Accessible.onPressAction: pager.model.showNext()
                Keys.onSpacePressed: pager.model.showNext()
                QRCodeImage {
                    anchors.fill: parent
                    image: pager.model.codeImage
                    Accessible.ignored: true
                }
                FocusRing {}
                MouseArea {
                    anchors.fill: parent
                    onClicked: pager.model.showNext()
                }
                property var shownID: pager.model.codeID
                onShownIDChanged: fadeIn.restart()
                NumberAnimation on opacity {
                    id: fadeIn
                    from: 0
                    to: 1
                    duration: 180
                    easing.type: Easing.InOutQuad
                }
            }
            Item { width: 1; height: 12 }
            Item {
                objectName: "pagerRow"
                visible: pager.model.showsPagerRow
                width: pager.side
                height: 34
                SecondaryButton {
                    objectName: "previousButton"
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Previous"
                    enabled: pager.model.previousEnabled
                    onClicked: pager.model.showPrevious()
                }
                Column {
                    anchors.centerIn: parent
                    spacing: 1
                    Text {
                        objectName: "positionText"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: pager.model.positionText
                        color: Theme.ink
                        font.pixelSize: Theme.headingSize
                        font.weight: Font.DemiBold
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                    Text {
                        objectName: "viewedText"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: pager.model.viewedText
                        color: Theme.dim
                        font.pixelSize: Theme.captionSize
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
                // Filled while it is the suggested action; one of the two is shown.
                PrimaryButton {
                    objectName: "nextButton"
                    visible: pager.model.nextIsSuggested
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Next"
                    pressable: pager.model.nextEnabled
                    onClicked: pager.model.showNext()
                }
                SecondaryButton {
                    objectName: "nextButton"
                    visible: !pager.model.nextIsSuggested
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Next"
                    enabled: pager.model.nextEnabled
                    onClicked: pager.model.showNext()
                }
            }
            Item { visible: pager.model.showsPagerRow; width: 1; height: 8 }
            // Redrawn every second; what a screen reader reads changes once a minute.
            // Stepped aside, keeping its place, while the question below asks across its line.
            Text {
                objectName: "countdown"
                anchors.horizontalCenter: parent.horizontalCenter
                text: pager.model.countdownText
                color: Theme.dim
                font.pixelSize: Theme.captionSize
                opacity: pager.model.asksToClose ? 0 : 1
                Accessible.ignored: pager.model.asksToClose
                Accessible.role: Accessible.StaticText
                Accessible.name: pager.model.countdownAnnouncement
                readonly property string spoken: pager.model.countdownAnnouncement
                onSpokenChanged: Accessibility.announce(this, spoken)
            }
        }
    }

    // "Done" is filled once every code has been shown; before that "Next" is.
    PrimaryButton {
        objectName: "doneButton"
        visible: !pager.model.expired && !pager.model.nextIsSuggested && !pager.model.asksToClose
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Theme.xxl
        text: "Done"
        onClicked: pager.model.done()
    }
    SecondaryButton {
        objectName: "doneButton"
        visible: (pager.model.expired || pager.model.nextIsSuggested) && !pager.model.asksToClose
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Theme.xxl
        text: "Done"
        onClicked: pager.model.done()
    }
    // Asked in place of "Done" before codes never shown are closed away.
    Row {
        objectName: "closeQuestion"
        visible: pager.model.asksToClose
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Theme.xxl
        spacing: Theme.sm
        Text {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, pager.width - 2 * Theme.xxl - closeAnyway.width
                            - keepShowing.width - 2 * Theme.sm)
            text: pager.model.closeQuestion
            color: Theme.ink
            font.pixelSize: Theme.captionSize
            wrapMode: Text.Wrap
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
        SecondaryButton {
            id: closeAnyway
            objectName: "closeAnywayButton"
            anchors.verticalCenter: parent.verticalCenter
            text: "Close anyway"
            onClicked: pager.model.closeAnyway()
        }
        PrimaryButton {
            id: keepShowing
            objectName: "keepShowingButton"
            anchors.verticalCenter: parent.verticalCenter
            text: "Show the next code"
            onClicked: pager.model.keepShowing()
        }
    }
}
