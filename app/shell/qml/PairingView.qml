import QtQuick
import Tandrel

// The pager of pairing codes, filling the window with the surface colour.
Rectangle {
    id: pager
    required property var model
    color: Theme.surface
    focus: true
    readonly property real side: model.codeSide(width, height)

    Keys.onPressed: (event) => { event.accepted = pager.model.handleKey(event.key) }
    onActiveFocusChanged: pager.model.pagerIsFocused = activeFocus
    Component.onCompleted: {
        pager.model.appear()
        pager.forceActiveFocus()
    }
    Connections {
        target: pager.model
        function onChanged() {
            if (pager.model.pagerIsFocused && !pager.activeFocus) pager.forceActiveFocus()
        }
    }

    Column {
        x: Theme.xxl
        y: Theme.xxl
        width: pager.width - 2 * Theme.xxl

        Text {
            text: pager.model.heading
            color: Theme.ink
            font.pixelSize: Theme.headingSize
            font.weight: Font.DemiBold
        }
        Item { width: 1; height: 8 }
        Text {
            text: pager.model.instruction
            color: Theme.dim
            font.pixelSize: Theme.captionSize
        }
        Item { width: 1; height: 16 }

        Column {
            visible: pager.model.expired
            Rectangle {
                width: pager.side
                height: pager.side
                color: "transparent"
                Text {
                    anchors.centerIn: parent
                    text: pager.model.expiredNotice
                    color: Theme.ink
                    font.pixelSize: Theme.bodySize
                }
            }
            Item { width: 1; height: 16 }
            SecondaryButton {
                objectName: "redoButton"
                text: "Show a new one"
                onClicked: pager.model.redo()
            }
        }

        Column {
            objectName: "codePanel"
            visible: !pager.model.expired && pager.model.hasCode
            QRCodeImage {
                id: code
                objectName: "codeImage"
                width: pager.side
                height: pager.side
                image: pager.model.codeImage
                Accessible.role: Accessible.Button
                Accessible.name: pager.model.codeLabel
                Accessible.description: pager.model.codeHint
                Accessible.onPressAction: pager.model.showNext()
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
                height: 30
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
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: pager.model.positionText
                        color: Theme.ink
                        font.pixelSize: Theme.headingSize
                        font.weight: Font.DemiBold
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: pager.model.viewedText
                        color: Theme.dim
                        font.pixelSize: Theme.captionSize
                    }
                }
                SecondaryButton {
                    objectName: "nextButton"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Next"
                    enabled: pager.model.nextEnabled
                    onClicked: pager.model.showNext()
                }
            }
            Item { visible: pager.model.showsPagerRow; width: 1; height: 8 }
            Text {
                objectName: "countdown"
                text: pager.model.countdownText
                color: Theme.dim
                font.pixelSize: Theme.captionSize
            }
        }
    }

    PrimaryButton {
        objectName: "doneButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Theme.xxl
        text: "Done"
        onClicked: pager.model.done()
    }
}
