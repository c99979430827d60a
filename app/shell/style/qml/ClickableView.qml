// ClickableView: wraps any content and makes it a tap target with pressed feedback.
// The content dims to ShortcutTheme.pressOpacity (0.7) while pressed and the action runs on
// release; a press dragged away (cancelled) restores full opacity and runs nothing. The whole
// area takes touches, even where the content draws nothing.
//
//   ClickableView {
//       width: ...; height: ...
//       onClicked: controller.doSomething()
//       Row { ... }            // the content: children go into the dimmed layer
//   }
import QtQuick
import Orvanta

Item {
    id: root

    default property alias content: layer.data
    /// The C++ pressed state (tests read it through objectName lookups).
    readonly property alias feedback: feedback
    readonly property bool pressed: feedback.pressed
    implicitWidth: layer.childrenRect.width
    implicitHeight: layer.childrenRect.height

    signal clicked()

    ClickFeedback {
        id: feedback
        onClicked: root.clicked()
    }

    Item {
        id: layer
        anchors.fill: parent
        opacity: feedback.opacity
    }

    MouseArea {
        anchors.fill: parent
        preventStealing: false
        onPressed: feedback.press()
        // A release outside the area is a cancelled tap, not a click.
        onReleased: mouse => containsMouse ? feedback.release() : feedback.cancel()
        onCanceled: feedback.cancel()
        onExited: if (pressed) feedback.cancel()
    }
}
