import QtQuick
import Tandrel

// The main window's content: title, what the app is for, and one row per source in a list
// that scrolls, each row pairing its own account. Up, Down, Home and End move between the rows
// that can be paired. Behind a sheet it takes no input and is hidden from assistive
// technologies. It draws no background of its own: the window's colour is the same.
Item {
    id: view
    required property var model
    property bool behindSheet: false
    // The row or button that last had the keyboard; a closed sheet gives the focus back to it.
    property Item lastFocused: null

    // Focus to the nearest pairable row from `from` in direction `step` (±1).
    function focusRow(from, step) {
        for (let i = from; i >= 0 && i < repeater.count; i += step) {
            const candidate = repeater.itemAt(i)
            if (candidate && candidate.row.enabled) {
                candidate.row.forceActiveFocus()
                return
            }
        }
    }

    function restoreFocus() {
        if (lastFocused && lastFocused.visible && lastFocused.enabled)
            lastFocused.forceActiveFocus()
        else
            forceActiveFocus()
    }

    Column {
        id: column
        objectName: "providerColumn"
        width: Math.min(view.width - 2 * Theme.xxl, Theme.contentMaxWidth)
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: Theme.xxl
        spacing: Theme.xl

        Text {
            id: title
            objectName: "listTitle"
            text: "Quotrix Tandrel"
            color: Theme.ink
            font.pixelSize: Theme.titleSize
            font.weight: Font.DemiBold
            Accessible.role: Accessible.Heading
            Accessible.name: text
            Accessible.ignored: view.behindSheet
        }
        Text {
            id: purpose
            objectName: "purposeText"
            width: parent.width
            text: view.model.purposeText
            color: Theme.dim
            font.pixelSize: Theme.bodySize
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.ignored: view.behindSheet
        }
        Flickable {
            id: flick
            objectName: "providerScroll"
            width: parent.width
            // What is left of the window under the title and the purpose line, above the progress.
            height: Math.min(contentHeight, view.height - Theme.xxl - title.height
                             - purpose.height - 3 * column.spacing - busyBar.height - Theme.xxl)
            visible: view.model.rows.length > 0
            contentWidth: width
            contentHeight: rows.height
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Accessible.role: Accessible.List
            Accessible.name: "Providers"
            Accessible.ignored: view.behindSheet

            Column {
                id: rows
                width: flick.width
                Repeater {
                    id: repeater
                    model: view.model.rows
                    Item {
                        required property var modelData
                        required property int index
                        readonly property Item row: providerRow
                        width: rows.width
                        height: providerRow.y + providerRow.height
                        TandrelRule {
                            id: rule
                            width: parent.width
                            visible: index > 0
                        }
                        ProviderRow {
                            id: providerRow
                            objectName: "providerRow"
                            y: rule.visible ? rule.height : 0
                            width: parent.width
                            displayName: modelData.displayName
                            detail: modelData.detail
                            detailColor: Theme[modelData.detailColor]
                            kind: modelData.kind
                            selectable: modelData.selectable
                            action: modelData.action
                            hoverable: !view.behindSheet
                            Keys.onUpPressed: view.focusRow(index - 1, -1)
                            Keys.onDownPressed: view.focusRow(index + 1, 1)
                            Keys.onPressed: (event) => {
                                if (event.key === Qt.Key_Home) {
                                    view.focusRow(0, 1)
                                    event.accepted = true
                                } else if (event.key === Qt.Key_End) {
                                    view.focusRow(repeater.count - 1, -1)
                                    event.accepted = true
                                }
                            }
                            Accessible.ignored: view.behindSheet
                            onSelected: view.model.selectRow(index)
                            // A row reached with Tab scrolls into view.
                            onActiveFocusChanged: if (activeFocus) {
                                view.lastFocused = providerRow
                                const top = parent.y
                                const bottom = top + parent.height
                                if (top < flick.contentY)
                                    flick.contentY = top
                                else if (bottom > flick.contentY + flick.height)
                                    flick.contentY = bottom - flick.height
                            }
                        }
                        // Outside the row, so it also shows over an inert one.
                        HoverTip {
                            objectName: "rowTip"
                            anchors.fill: providerRow
                            text: providerRow.fullText
                            // Never over a sheet, nor left standing when one closes.
                            hoverEnabled: !view.behindSheet
                        }
                    }
                }
            }
            // Where the visible part sits in the whole list, when it does not all fit.
            Rectangle {
                objectName: "scrollIndicator"
                visible: flick.contentHeight > flick.height
                parent: flick
                x: flick.width - width
                y: flick.visibleArea.yPosition * flick.height
                width: 3
                height: flick.visibleArea.heightRatio * flick.height
                radius: 1.5
                color: Theme.outline
                Accessible.ignored: true
            }
        }
        Text {
            objectName: "emptyText"
            visible: view.model.rows.length === 0
            text: view.model.emptyText
            color: Theme.dim
            font.pixelSize: Theme.bodySize
            lineHeightMode: Text.FixedHeight
            lineHeight: Theme.bodySize * 1.2 + Theme.bodyLineSpacing
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            Accessible.ignored: view.behindSheet
        }
        // The progress of a discovery run; kept in the layout while hidden. A run that ends
        // within a moment, as most do, shows none: the text above says it is looking, and the
        // window's first frame is not held up drawing it.
        Item {
            id: busyBar
            property bool spinnerDue: false
            width: parent.width
            height: spinner.implicitHeight
            Timer {
                interval: 300
                running: view.model.isBusy && !busyBar.spinnerDue
                onTriggered: busyBar.spinnerDue = true
            }
            Spinner {
                id: spinner
                anchors.right: parent.right
                opacity: view.model.isBusy && busyBar.spinnerDue ? 1 : 0
                Accessible.ignored: view.behindSheet || opacity === 0
            }
        }
    }
}
