import QtQuick
import Tandrel

// Small indeterminate progress indicator.
Item {
    id: spinner
    objectName: "progressIndicator"
    implicitWidth: 16
    implicitHeight: 16
    Accessible.role: Accessible.ProgressBar
    Accessible.name: "Working"

    Repeater {
        model: 8
        Rectangle {
            required property int index
            x: spinner.width / 2 - width / 2 + Math.cos(index * Math.PI / 4) * spinner.width * 0.36
            y: spinner.height / 2 - height / 2 + Math.sin(index * Math.PI / 4) * spinner.height * 0.36
            width: spinner.width / 6
            height: width
            radius: width / 2
            color: Theme.dim
            opacity: 0.25 + 0.75 * index / 8
        }
    }
    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 900
        loops: Animation.Infinite
        running: spinner.visible && spinner.opacity > 0
    }
}
