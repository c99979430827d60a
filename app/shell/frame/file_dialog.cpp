/*
 * Shows a QML FileDialog from a coroutine. It finds the first visible Quick window, builds the
 * dialog from inline QML in that window's engine, opens it and suspends until the dialog reports
 * done. The chosen URL is then read back as a local path. Each failure on the way yields an empty
 * string, not an error.
 */
#include "shell/frame/file_dialog.h"

#include "platform/custom_debug_print.h"

#include <QCoroSignal>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

QCoro::Task<QString> FileDialog::openFile(QString title, QString filter) {
    // The dialog lives in the app's own QML engine and window.
    QQuickWindow *window = nullptr;
    for (QWindow *candidate : QGuiApplication::topLevelWindows()) {
        if (auto *quick = qobject_cast<QQuickWindow *>(candidate); quick && quick->isVisible()) {
            window = quick;
            break;
        }
    }
    QQmlEngine *engine = window ? qmlEngine(window) : nullptr;
    if (!engine && window) {
        // When the window itself reports no QML engine, the engine of its first content child is
        // tried.
        engine = qmlEngine(window->contentItem()->childItems().value(0));
    }
    if (!engine) {
        customDebugPrint(QStringLiteral("no window for the file picker"));
        co_return QString();
    }
    QQmlComponent component(engine);
    component.setData(R"(
        import QtQuick
        import QtQuick.Dialogs
        FileDialog {
            fileMode: FileDialog.OpenFile
            property string chosen: ""
            signal done()
            onAccepted: { chosen = selectedFile.toString(); done() }
            onRejected: done()
        })",
                      QUrl(QStringLiteral("qrc:/Orvanta/OpenFileDialog.qml")));
    QPointer<QObject> dialog(
        component.createWithInitialProperties({{"title", title},
                                               {"nameFilters", QStringList{filter}},
                                               {"parentWindow", QVariant::fromValue(window)}}));
    if (!dialog) {
        customDebugPrint(QStringLiteral("file picker: ") + component.errorString());
        co_return QString();
    }
    // A QML signal has no member pointer to await: let it start a zero timer instead.
    QTimer relay;
    relay.setSingleShot(true);
    relay.setInterval(0);
    // A string-based connect is used because done() exists only in the QML type's runtime
    // metaobject.
    QObject::connect(dialog.data(), SIGNAL(done()), &relay, SLOT(start()));
    QMetaObject::invokeMethod(dialog, "open");
    // The zero-interval timer fires on the event-loop turn after done(), which resumes the
    // coroutine.
    co_await qCoro(&relay, &QTimer::timeout);
    // The dialog may have been destroyed while suspended; QPointer then reads null.
    if (!dialog) {
        co_return QString();
    }
    const QUrl chosen(dialog->property("chosen").toString());
    dialog->deleteLater();
    // A cancel leaves chosen empty, and that, like any non-file URL, gives an empty path.
    co_return chosen.isLocalFile() ? chosen.toLocalFile() : QString();
}
