import QtQuick
import Tandrel

// The guided sheet: step marker, the current step's text, status line, the key field of an
// API-key sheet, the failure text and the button bar. Everything it shows comes from `model`.
// Return and Enter press the primary button when it is enabled; the key field or the sign-in
// code field, else the primary button, has the focus when the sheet opens or the field appears.
// After a failure the focus goes to what to fix, the key field, else to "Try again"; never to
// "Cancel", where Return would close the sheet.
FocusScope {
    id: sheet
    required property var model
    implicitWidth: 480
    implicitHeight: column.implicitHeight + 2 * Theme.xxl
    Accessible.role: Accessible.Dialog
    Accessible.name: sheet.model.stepTitle

    Keys.onReturnPressed: sheet.pressDefault()
    Keys.onEnterPressed: sheet.pressDefault()

    function pressDefault() {
        if (sheet.model.primaryEnabled)
            sheet.model.primary()
    }
    // Focus goes to the key field or the primary button, else to "Cancel", whenever nothing
    // inside the sheet holds it (as when the focused button turns disabled).
    function focusDefault() {
        if (sheet.model.showsCodeField)
            codeInput.forceActiveFocus()
        else if (sheet.model.hasKeyField && keyInput.enabled)
            keyInput.forceActiveFocus()
        else if (primary.enabled)
            primary.forceActiveFocus()
        else
            secondary.forceActiveFocus()
    }
    Component.onCompleted: focusDefault()
    readonly property bool failed: sheet.model.hasError
    onFailedChanged: {
        if (failed)
            Qt.callLater(sheet.focusAfterFailure)
    }
    function focusAfterFailure() {
        sheet.focusDefault()
        if (keyInput.activeFocus)
            keyInput.selectAll()
    }
    Connections {
        target: sheet.model
        function onChanged() {
            const at = sheet.Window.activeFocusItem
            if (at === null || at === sheet || !at.enabled || !at.visible)
                Qt.callLater(sheet.focusDefault)
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
        radius: 10
        Accessible.ignored: true
    }

    Column {
        id: column
        x: Theme.xxl
        y: Theme.xxl
        width: sheet.width - 2 * Theme.xxl
        spacing: Theme.lg

        Text {
            objectName: "accountLine"
            width: parent.width
            text: sheet.model.accountLine
            color: Theme.dim
            font.pixelSize: Theme.captionSize
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Column {
            objectName: "stepMarker"
            width: parent.width
            spacing: Theme.xs
            visible: sheet.model.showsStepMarker
            Row {
                width: parent.width
                spacing: 4
                Accessible.ignored: true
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
                Accessible.role: Accessible.StaticText
                Accessible.name: text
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
                Accessible.role: Accessible.Heading
                Accessible.name: text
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
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            // Holds its line also while empty, so nothing below moves when it appears.
            Text {
                objectName: "statusLine"
                width: parent.width
                opacity: sheet.model.showsStatusLine ? 1 : 0
                text: sheet.model.statusLine
                color: Theme.dim
                font.pixelSize: Theme.captionSize
                wrapMode: Text.Wrap
                height: Math.max(implicitHeight, fontMetrics.height)
                Accessible.role: Accessible.StatusBar
                Accessible.name: sheet.model.showsStatusLine ? text : ""
                Accessible.ignored: !sheet.model.showsStatusLine
                readonly property string spoken: sheet.model.showsStatusLine ? text : ""
                onSpokenChanged: Accessibility.announce(this, spoken)
                FontMetrics {
                    id: fontMetrics
                    font.pixelSize: Theme.captionSize
                }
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
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            // Selectable, for a user who would rather copy it by hand.
            TextEdit {
                objectName: "signInAddress"
                width: parent.width
                text: sheet.model.signInAddress
                readOnly: true
                selectByMouse: true
                color: Theme.dim
                selectionColor: Theme.accent
                selectedTextColor: Theme.onAccent
                font.pixelSize: Theme.captionSize
                wrapMode: TextEdit.WrapAnywhere
                Accessible.role: Accessible.StaticText
                Accessible.name: text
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
                Text {
                    objectName: "signInNote"
                    anchors.verticalCenter: parent.verticalCenter
                    width: column.width - x
                    text: sheet.model.signInNote
                    visible: text.length > 0
                    color: Theme.dim
                    font.pixelSize: Theme.captionSize
                    wrapMode: Text.Wrap
                    // Read out as it changes, like a status bar.
                    Accessible.role: Accessible.StatusBar
                    Accessible.name: text
                }
            }
        }
        Row {
            objectName: "codeRow"
            width: parent.width
            spacing: Theme.sm
            visible: sheet.model.showsCodeField
            onVisibleChanged: if (visible) Qt.callLater(sheet.focusDefault)
            Rectangle {
                width: parent.width - sendCode.implicitWidth - Theme.sm
                height: codeInput.implicitHeight + 2 * Theme.sm
                radius: Theme.cornerRadius
                color: "transparent"
                border.color: codeInput.activeFocus ? Theme.focus : Theme.outline
                border.width: codeInput.activeFocus ? 2 : 1
                TextInput {
                    id: codeInput
                    objectName: "codeInput"
                    activeFocusOnTab: true
                    // Hidden as the terminal hides it: a sign-in code is a secret until used.
                    echoMode: TextInput.Password
                    passwordCharacter: "\u2022"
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
        // The field as assistive technologies see it: named after the provider, its text the
        // masking dots. The TextInput inside would hand them the key itself.
        Rectangle {
            objectName: "keyField"
            readonly property string text: "\u2022".repeat(keyInput.length)
            Accessible.role: Accessible.EditableText
            Accessible.name: sheet.model.keyFieldName
            Accessible.description: sheet.model.keyPlaceholder
            Accessible.focusable: true
            Accessible.focused: keyInput.activeFocus
            visible: sheet.model.hasKeyField
            width: parent.width
            height: keyInput.implicitHeight + 2 * Theme.sm
            radius: Theme.cornerRadius
            color: "transparent"
            border.color: keyInput.activeFocus ? Theme.focus : Theme.outline
            border.width: keyInput.activeFocus ? 2 : 1
            TextInput {
                id: keyInput
                objectName: "keyInput"
                x: Theme.sm
                width: parent.width - 2 * Theme.sm
                anchors.verticalCenter: parent.verticalCenter
                enabled: sheet.model.keyFieldEnabled
                activeFocusOnTab: true
                echoMode: TextInput.Password
                passwordCharacter: "\u2022"
                color: Theme.ink
                selectionColor: Theme.accent
                selectedTextColor: Theme.onAccent
                font.pixelSize: Theme.bodySize
                clip: true
                selectByMouse: true
                text: sheet.model.key
                onTextEdited: sheet.model.key = text
                onAccepted: sheet.pressDefault()
                Keys.onEnterPressed: sheet.pressDefault()
                Accessible.ignored: true
                Text {
                    anchors.fill: parent
                    visible: keyInput.text.length === 0
                    text: sheet.model.keyPlaceholder
                    color: Theme.dim
                    font.pixelSize: Theme.bodySize
                    elide: Text.ElideRight
                    Accessible.ignored: true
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
            objectName: "keyHelp"
            width: parent.width
            visible: sheet.model.keyHelp.length > 0
            text: sheet.model.keyHelp
            readOnly: true
            selectByMouse: true
            color: Theme.dim
            selectionColor: Theme.accent
            selectedTextColor: Theme.onAccent
            font.pixelSize: Theme.captionSize
            wrapMode: TextEdit.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        // What the phone calls the account; left blank, the placeholder says what it will be.
        Column {
            width: parent.width
            spacing: Theme.xs
            Text {
                text: sheet.model.accountNameLabel
                color: Theme.dim
                font.pixelSize: Theme.captionSize
                Accessible.ignored: true
            }
            Rectangle {
                objectName: "accountNameField"
                width: parent.width
                height: nameInput.implicitHeight + 2 * Theme.sm
                radius: Theme.cornerRadius
                color: "transparent"
                border.color: nameInput.activeFocus ? Theme.focus : Theme.outline
                border.width: nameInput.activeFocus ? 2 : 1
                opacity: nameInput.enabled ? 1 : 0.5
                TextInput {
                    id: nameInput
                    objectName: "accountNameInput"
                    x: Theme.sm
                    width: parent.width - 2 * Theme.sm
                    anchors.verticalCenter: parent.verticalCenter
                    enabled: sheet.model.keyFieldEnabled
                    activeFocusOnTab: true
                    maximumLength: sheet.model.accountNameLimit
                    color: Theme.ink
                    selectionColor: Theme.accent
                    selectedTextColor: Theme.onAccent
                    font.pixelSize: Theme.bodySize
                    clip: true
                    selectByMouse: true
                    text: sheet.model.accountName
                    onTextEdited: sheet.model.accountName = text
                    onAccepted: sheet.pressDefault()
                    Keys.onEnterPressed: sheet.pressDefault()
                    Accessible.role: Accessible.EditableText
                    Accessible.name: sheet.model.accountNameLabel
                    Accessible.description: sheet.model.accountNamePlaceholder
                    Text {
                        anchors.fill: parent
                        visible: nameInput.text.length === 0
                        text: sheet.model.accountNamePlaceholder
                        color: Theme.dim
                        font.pixelSize: Theme.bodySize
                        elide: Text.ElideRight
                        Accessible.ignored: true
                    }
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
            selectionColor: Theme.accent
            selectedTextColor: Theme.onAccent
            font.pixelSize: Theme.bodySize
            wrapMode: TextEdit.Wrap
            // Shown when an attempt fails, so screen readers speak it as an alert.
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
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
                    // Kept in the layout while hidden, so the button never moves.
                    opacity: sheet.model.showsProgress ? 1 : 0
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.ignored: !sheet.model.showsProgress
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
