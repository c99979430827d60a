import QtQuick
import Orvanta

Item {
    property alias notifier: n
    ChangeNotifier { id: n }
    ChangeNotifierView {
        objectName: "bound"
        notifier: n
        builder: Component { Item {} }
    }
}
