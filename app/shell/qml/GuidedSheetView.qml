import QtQuick
import Tandrel

// The guided sheet: step marker, the current step's text, status line, the key field of an
// API-key sheet, the failure text and the button bar. Everything it shows comes from `model`.
Rectangle {
    id: sheet
    required property var model
    color: Theme.surface
    radius: 10
    implicitWidth: 480
    implicitHeight: column.implicitHeight + 2 * Theme.xxl

    Column {
        id: column
        x: Theme.xxl
        y: Theme.xxl
        width: sheet.width - 2 * Theme.xxl
        spacing: Theme.lg

        Column {
            objectName: "stepMarker"
            width: parent.width
            spacing: Theme.xs
            visible: sheet.model.showsStepMarker
            Row {
                width: parent.width
                spacing: 4
                Repeater {
                    model: sheet.model.stepCount
                    Rectangle {
                        required property int index
                        width: (column.width - 4 * (sheet.model.stepCount - 1)) / sheet.model.stepCount
                        height: 3
                        radius: 1.5
                        color: index > sheet.model.currentStep ? Theme.rule : Theme.ink
                    }
                }
            }
            Text {
                objectName: "stepCounter"
                text: sheet.model.stepCounterText
                color: Theme.dim
                font.pixelSize: Theme.captionSize
            }
        }
        Column {
            width: parent.width
            spacing: Theme.sm
            Text {
                objectName: "stepTitle"
                width: parent.width
                text: sheet.model.stepTitle
                color: Theme.ink
                font.pixelSize: Theme.headingSize
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "stepBody"
                width: parent.width
                visible: sheet.model.hasStep
                text: sheet.model.stepBody
                color: Theme.ink
                font.pixelSize: Theme.bodySize
                lineHeightMode: Text.FixedHeight
                lineHeight: Theme.bodySize * 1.2 + Theme.bodyLineSpacing
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "statusLine"
                width: parent.width
                visible: sheet.model.showsStatusLine
                text: sheet.model.statusLine
                color: Theme.dim
                font.pixelSize: Theme.captionSize
                wrapMode: Text.Wrap
            }
        }
        Column {
            objectName: "signInLinks"
            width: parent.width
            spacing: Theme.sm
            visible: sheet.model.showsSignInLinks
            Text {
                width: parent.width
                text: sheet.model.signInHint
                color: Theme.ink
                font.pixelSize: Theme.bodySize
                wrapMode: Text.Wrap
            }
            Row {
                spacing: Theme.sm
                SecondaryButton {
                    objectName: "openSignInButton"
                    text: sheet.model.openSignInTitle
                    onClicked: sheet.model.openSignInPage()
                }
                SecondaryButton {
                    objectName: "copyLinkButton"
                    text: sheet.model.copyLinkTitle
                    onClicked: sheet.model.copySignInLink()
                }
            }
        }
        Row {
            objectName: "codeRow"
            width: parent.width
            spacing: Theme.sm
            visible: sheet.model.showsCodeField
            Rectangle {
                width: parent.width - sendCode.implicitWidth - Theme.sm
                height: codeInput.implicitHeight + 2 * Theme.sm
                radius: Theme.cornerRadius
                color: "transparent"
                border.color: Theme.rule
                border.width: 1
                TextInput {
                    id: codeInput
                    objectName: "codeInput"
                    x: Theme.sm
                    width: parent.width - 2 * Theme.sm
                    anchors.verticalCenter: parent.verticalCenter
                    color: Theme.ink
                    font.pixelSize: Theme.bodySize
                    clip: true
                    selectByMouse: true
                    text: sheet.model.code
                    onTextEdited: sheet.model.code = text
                    onAccepted: sheet.model.sendCode()
                    Accessible.role: Accessible.EditableText
                    Accessible.name: sheet.model.codePlaceholder
                    Text {
                        anchors.fill: parent
                        visible: codeInput.text.length === 0
                        text: sheet.model.codePlaceholder
                        color: Theme.dim
                        font.pixelSize: Theme.bodySize
                        elide: Text.ElideRight
                    }
                }
                Connections {
                    target: sheet.model
                    function onChanged() {
                        if (codeInput.text !== sheet.model.code) codeInput.text = sheet.model.code
                    }
                }
            }
            SecondaryButton {
                id: sendCode
                objectName: "sendCodeButton"
                text: sheet.model.sendCodeTitle
                enabled: sheet.model.sendCodeEnabled
                onClicked: sheet.model.sendCode()
            }
        }
        Column {
            objectName: "savedSession"
            width: parent.width
            spacing: Theme.sm
            visible: sheet.model.savedSessionText.length > 0
            TextEdit {
                width: parent.width
                text: sheet.model.savedSessionText
                readOnly: true
                selectByMouse: true
                color: Theme.ink
                font.pixelSize: Theme.bodySize
                wrapMode: TextEdit.Wrap
            }
            SecondaryButton {
                objectName: "putBackButton"
                visible: sheet.model.showsPutBack
                text: sheet.model.putBackTitle
                onClicked: sheet.model.putBackSavedSession()
            }
        }
        Rectangle {
            objectName: "keyField"
            visible: sheet.model.hasKeyField
            width: parent.width
            height: keyInput.implicitHeight + 2 * Theme.sm
            radius: Theme.cornerRadius
            color: "transparent"
            border.color: Theme.rule
            border.width: 1
            TextInput {
                id: keyInput
                objectName: "keyInput"
                x: Theme.sm
                width: parent.width - 2 * Theme.sm
                anchors.verticalCenter: parent.verticalCenter
                enabled: sheet.model.keyFieldEnabled
                echoMode: TextInput.Password
                passwordCharacter: "\u2022"
                color: Theme.ink
                font.pixelSize: Theme.bodySize
                clip: true
                selectByMouse: true
                text: sheet.model.key
                onTextEdited: sheet.model.key = text
                onAccepted: focus = false
                Accessible.role: Accessible.EditableText
                Accessible.name: sheet.model.keyPlaceholder
                Accessible.passwordEdit: true
                Text {
                    anchors.fill: parent
                    visible: keyInput.text.length === 0
                    text: sheet.model.keyPlaceholder
                    color: Theme.dim
                    font.pixelSize: Theme.bodySize
                    elide: Text.ElideRight
                }
            }
            Connections {
                target: sheet.model
                function onChanged() {
                    if (keyInput.text !== sheet.model.key) keyInput.text = sheet.model.key
                }
            }
        }
        TextEdit {
            objectName: "errorText"
            width: parent.width
            visible: sheet.model.hasError
            text: sheet.model.errorText
            readOnly: true
            selectByMouse: true
            color: Theme.warn
            font.pixelSize: Theme.bodySize
            wrapMode: TextEdit.Wrap
        }
        Item {
            width: 1
            height: Theme.xl
        }
        Item {
            width: parent.width
            height: Math.max(secondary.implicitHeight, primary.implicitHeight)
            SecondaryButton {
                id: secondary
                objectName: "secondaryButton"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                text: sheet.model.secondaryTitle
                enabled: sheet.model.secondaryEnabled
                onClicked: sheet.model.secondary()
            }
            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: Theme.sm
                Spinner {
                    visible: sheet.model.showsProgress
                    anchors.verticalCenter: parent.verticalCenter
                }
                PrimaryButton {
                    id: primary
                    objectName: "primaryButton"
                    text: sheet.model.primaryTitle
                    dimmed: sheet.model.primaryDimmed
                    pressable: sheet.model.primaryEnabled
                    onClicked: sheet.model.primary()
                }
            }
        }
    }
}
