import QtQuick
import Tandrel

// The main window's content: title, one row per source in a list that scrolls, and the
// "Collect" bar, which stays in view. Behind a sheet it takes no input and is hidden from
// assistive technologies.
Rectangle {
    id: view
    required property var model
    property bool behindSheet: false
    // The row or button that last had the keyboard; a closed sheet gives the focus back to it.
    property Item lastFocused: null
    color: Theme.bg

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
        Flickable {
            id: flick
            objectName: "providerScroll"
            width: parent.width
            // What is left of the window under the title and above the "Collect" bar.
            height: Math.min(contentHeight, view.height - Theme.xxl - title.height
                             - 2 * column.spacing - collectBar.height - Theme.xxl)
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
                    model: view.model.rows
                    Item {
                        required property var modelData
                        required property int index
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
        Item {
            id: collectBar
            width: parent.width
            height: collect.implicitHeight
            Row {
                anchors.right: parent.right
                spacing: Theme.sm
                Spinner {
                    // Kept in the layout while hidden, so "Collect" never moves.
                    opacity: view.model.isBusy ? 1 : 0
                    anchors.verticalCenter: parent.verticalCenter
                    Accessible.ignored: view.behindSheet || !view.model.isBusy
                }
                PrimaryButton {
                    id: collect
                    objectName: "collectButton"
                    text: "Collect"
                    pressable: view.model.collectEnabled
                    dimmed: view.model.collectDimmed
                    Accessible.description: view.model.collectTooltip
                    Accessible.ignored: view.behindSheet
                    onClicked: view.model.collect()
                    onActiveFocusChanged: if (activeFocus) view.lastFocused = collect
                }
            }
            // Outside the button, so it also shows while the button is disabled.
            HoverTip {
                x: parent.width - collect.width
                width: collect.width
                height: collect.height
                anchors.fill: undefined
                alignRight: true
                text: view.model.collectTooltip
            }
        }
    }
}
