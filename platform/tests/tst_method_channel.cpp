/*
 * Tests calls between the app side and the plug-in side of one channel name over a shared
 * BinaryMessenger, and how PluginRegistry hands out registrars. Each call goes through start,
 * which runs the coroutine capture and records in a shared Outcome how the awaited call ended.
 * Tests then wait on Outcome::done with QTRY macros, which process events so the queued call and
 * reply are delivered. init gives every test a fresh messenger and the two ends. cleanup drops the
 * channels, runs the event loop so queued deliveries finish, and only then destroys the messenger.
 */
#include "platform/method_channel.h"
#include "platform/plugin_registry.h"

#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <memory>
#include <thread>

namespace {

/// How one channel call ended, as the caller saw it.
struct Outcome {
    // Set last by capture, after kind and any reply event are recorded, so readers can rely on the
    // other fields once it is true.
    bool done = false;
    QString kind; // "value", "PlatformError", "NotImplemented", "NoHandler", "other"
    QVariant value;
    QString code;
    QString message;
    QVariant details;
    // Set when a PlatformError or MissingPluginError, after its own branch records it, is rethrown
    // and caught again as MethodChannelError. This shows both error kinds share that base.
    bool caughtByBase = false;
};

// The inner catches record details and rethrow, so the outer catch can confirm the common base. An
// exception outside that base, such as arguments rejected before sending, lands in the
// std::exception branch with kind "other". With events set, "reply:<kind>" is appended when the
// caller learns the result, so ordering tests can place it among handler events.
QCoro::Task<> capture(QCoro::Task<QVariant> call, std::shared_ptr<Outcome> outcome,
                      std::shared_ptr<QStringList> events = {}) {
    try {
        try {
            outcome->value = co_await std::move(call);
            outcome->kind = QStringLiteral("value");
        } catch (const PlatformError &error) {
            outcome->kind = QStringLiteral("PlatformError");
            outcome->code = error.code();
            outcome->message = error.message();
            outcome->details = error.details();
            throw;
        } catch (const MissingPluginError &error) {
            outcome->kind = error.handlerMissing() ? QStringLiteral("NoHandler")
                                                   : QStringLiteral("NotImplemented");
            throw;
        }
    } catch (const MethodChannelError &) {
        outcome->caughtByBase = true;
    } catch (const std::exception &error) {
        outcome->kind = QStringLiteral("other");
        outcome->message = QString::fromUtf8(error.what());
    }
    if (events) {
        events->append(QStringLiteral("reply:") + outcome->kind);
    }
    outcome->done = true;
}

std::shared_ptr<Outcome> start(MethodChannel &channel, const QString &method,
                               const QVariant &arguments = {},
                               std::shared_ptr<QStringList> events = {}) {
    // Shared between the caller and the running coroutine, so the record outlives both the call to
    // start and the dropped task.
    auto outcome = std::make_shared<Outcome>();
    // The returned task is not awaited. A QCoro task starts at once, runs to its first co_await,
    // and resumes when the reply comes.
    capture(channel.invokeMethod(method, arguments), outcome, std::move(events));
    return outcome;
}

} // namespace

class MethodChannelTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void answersReachTheCaller_data();
    void answersReachTheCaller();
    void missingHandlerFailsAsMissing();
    void deliversCallsAndRepliesInLaterSteps();
    void replyArrivesBeforeTheCallItPrecedes();
    void copiesValues();
    void rejectsArgumentsThatCannotTravel();
    void ignoresSecondAnswer();
    void acceptsAnswerFromAnotherThread();
    void removesHandlerWithItsChannel();
    void registryHandsRegistrarsToPlugins();

  private:
    std::unique_ptr<BinaryMessenger> m_messenger;
    std::unique_ptr<MethodChannel> m_app;
    std::unique_ptr<MethodChannel> m_plugin;
};

void MethodChannelTest::init() {
    m_messenger = std::make_unique<BinaryMessenger>();
    // Both ends use the name "vandlet" but different sides. A call from one side runs the handler
    // registered on the other side.
    m_app = std::make_unique<MethodChannel>(QStringLiteral("vandlet"), m_messenger.get(),
                                            ChannelSide::App);
    m_plugin = std::make_unique<MethodChannel>(QStringLiteral("vandlet"), m_messenger.get(),
                                               ChannelSide::Plugin);
}

void MethodChannelTest::cleanup() {
    m_app.reset();
    m_plugin.reset();
    // Let queued deliveries finish before their messenger goes.
    QCoreApplication::processEvents();
    // A second pass is needed because delivering a call queues its reply as a separate later step.
    QCoreApplication::processEvents();
    m_messenger.reset();
}

void MethodChannelTest::answersReachTheCaller_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("code");

    const QVariantMap map{{QStringLiteral("port"), QStringLiteral("7890")},
                          {QStringLiteral("list"), QVariantList{1, QStringLiteral("a")}}};
    // The answer column picks the handler's behaviour. "drop" answers nothing, so the result is
    // released unanswered and the caller gets the "no-reply" code. "throw" turns the exception
    // into "handler-failed" carrying its text. A QObject pointer as a reply value yields
    // "unsupported-value".
    QTest::addRow("success with a map") << "success"
                                        << "value" << QVariant(map) << QString();
    QTest::addRow("success without value") << "null"
                                           << "value" << QVariant() << QString();
    QTest::addRow("success later") << "later"
                                   << "value" << QVariant(1) << QString();
    QTest::addRow("error") << "error"
                           << "PlatformError" << QVariant() << "EACCES";
    QTest::addRow("not implemented") << "notImplemented"
                                     << "NotImplemented" << QVariant() << QString();
    QTest::addRow("reply dropped unanswered") << "drop"
                                              << "PlatformError" << QVariant() << "no-reply";
    QTest::addRow("handler throws") << "throw"
                                    << "PlatformError" << QVariant() << "handler-failed";
    QTest::addRow("value that cannot travel")
        << "pointer"
        << "PlatformError" << QVariant() << "unsupported-value";
}

void MethodChannelTest::answersReachTheCaller() {
    QFETCH(QString, answer);
    QFETCH(QString, kind);
    QFETCH(QVariant, value);
    QFETCH(QString, code);

    QString seenMethod;
    QVariant seenArguments;
    // answer and value are captured by copy, because the "later" branch uses value after the
    // handler has returned.
    m_plugin->setMethodCallHandler([&, answer, value](const MethodCall &call, MethodResult result) {
        seenMethod = call.method;
        seenArguments = call.arguments;
        if (answer == QLatin1String("success")) {
            result.success(value);
        } else if (answer == QLatin1String("null")) {
            result.success();
        } else if (answer == QLatin1String("later")) {
            // The copied result keeps the call open until the timer answers 20 ms later. The
            // timer's context is the messenger, so it is dropped with it.
            QTimer::singleShot(20, m_messenger.get(), [result, value] { result.success(value); });
        } else if (answer == QLatin1String("error")) {
            result.error(QStringLiteral("EACCES"), QStringLiteral("denied"), QStringLiteral("d"));
        } else if (answer == QLatin1String("notImplemented")) {
            result.notImplemented();
        } else if (answer == QLatin1String("throw")) {
            throw std::runtime_error("boom");
        } else if (answer == QLatin1String("pointer")) {
            result.success(QVariant::fromValue(static_cast<QObject *>(m_messenger.get())));
        }
    });

    const auto outcome = start(*m_app, QStringLiteral("turnOnProxy"),
                               QVariantMap{{QStringLiteral("port"), QStringLiteral("7890")}});
    QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 5000);

    QCOMPARE(seenMethod, QStringLiteral("turnOnProxy"));
    QCOMPARE(seenArguments.toMap().value(QStringLiteral("port")), QVariant(QStringLiteral("7890")));
    QCOMPARE(outcome->kind, kind);
    QCOMPARE(outcome->code, code);
    if (kind == QLatin1String("value")) {
        QCOMPARE(outcome->value, value);
    } else {
        // Every non-value kind here must also be caught through the shared base.
        QVERIFY(outcome->caughtByBase); // both error kinds share one base
    }
    if (answer == QLatin1String("error")) {
        QCOMPARE(outcome->message, QStringLiteral("denied"));
        QCOMPARE(outcome->details, QVariant(QStringLiteral("d")));
    }
    if (answer == QLatin1String("throw")) {
        QCOMPARE(outcome->message, QStringLiteral("boom"));
    }
}

void MethodChannelTest::missingHandlerFailsAsMissing() {
    // The app side has no handler either way round, and a name nobody uses has none at all.
    const auto fromPlugin = start(*m_plugin, QStringLiteral("proxySync"), 1);
    MethodChannel other(QStringLiteral("nobody"), m_messenger.get());
    const auto toNowhere = start(other, QStringLiteral("proxyStatus"));
    QTRY_VERIFY_WITH_TIMEOUT(fromPlugin->done && toNowhere->done, 5000);
    QCOMPARE(fromPlugin->kind, QStringLiteral("NoHandler"));
    QCOMPARE(toNowhere->kind, QStringLiteral("NoHandler"));
    QVERIFY(fromPlugin->caughtByBase);
}

void MethodChannelTest::deliversCallsAndRepliesInLaterSteps() {
    bool handled = false;
    m_plugin->setMethodCallHandler([&](const MethodCall &, MethodResult result) {
        handled = true;
        result.success(0);
    });
    const auto outcome = start(*m_app, QStringLiteral("proxyStatus"));
    // Nothing ran inside invokeMethod itself.
    QVERIFY(!handled);
    QVERIFY(!outcome->done);

    // The handler answers during this pass, yet the reply is queued for a later step, so the
    // caller is still waiting.
    QCoreApplication::processEvents(); // the call is delivered; its answer is queued
    QVERIFY(handled);
    QVERIFY(!outcome->done);
    QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 5000);
    QCOMPARE(outcome->value, QVariant(0));
}

void MethodChannelTest::replyArrivesBeforeTheCallItPrecedes() {
    // The plug-in answers "turnOnProxy" and then calls "proxySync": the app must see its
    // pending call finish before the status call arrives.
    auto events = std::make_shared<QStringList>();
    std::shared_ptr<Outcome> syncOutcome;
    m_plugin->setMethodCallHandler([&](const MethodCall &call, MethodResult result) {
        // The handler answers first and then starts its own call. The expected events show the
        // reply reaching the app before the app handler sees proxySync. "plugin:turnOnProxy" is
        // listed first only because it is appended inside this handler before anything queued is
        // delivered.
        result.success(QStringLiteral("PROXY_METHOD_TURN_ON "));
        syncOutcome = start(*m_plugin, QStringLiteral("proxySync"), 1);
        events->append(QStringLiteral("plugin:") + call.method);
    });
    m_app->setMethodCallHandler([events](const MethodCall &call, MethodResult result) {
        events->append(QStringLiteral("app:") + call.method + QLatin1Char('=') +
                       call.arguments.toString());
        result.success();
    });

    const auto outcome = start(*m_app, QStringLiteral("turnOnProxy"), {}, events);
    // syncOutcome is tested for null first, because it is set only once the plug-in handler has
    // run.
    QTRY_VERIFY_WITH_TIMEOUT(outcome->done && syncOutcome && syncOutcome->done, 5000);
    QCOMPARE(*events,
             (QStringList{QStringLiteral("plugin:turnOnProxy"), QStringLiteral("reply:value"),
                          QStringLiteral("app:proxySync=1")}));
    QCOMPARE(outcome->value, QVariant(QStringLiteral("PROXY_METHOD_TURN_ON ")));
}

void MethodChannelTest::copiesValues() {
    QVariantMap received;
    m_plugin->setMethodCallHandler([&](const MethodCall &call, MethodResult result) {
        received = call.arguments.toMap();
        QVariantMap changed = received;
        changed.insert(QStringLiteral("port"), QStringLiteral("changed by plug-in"));
        result.success(changed);
    });
    QVariantMap sent{{QStringLiteral("port"), QStringLiteral("7890")}};
    const auto outcome = start(*m_app, QStringLiteral("turnOnProxy"), sent);
    // The change after start must not reach the handler, so arguments are copied when the call is
    // made. The handler's edit of its copy likewise returns as a separate map.
    sent.insert(QStringLiteral("port"), QStringLiteral("changed by caller"));
    QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 5000);

    QCOMPARE(received.value(QStringLiteral("port")), QVariant(QStringLiteral("7890")));
    QCOMPARE(outcome->value.toMap().value(QStringLiteral("port")),
             QVariant(QStringLiteral("changed by plug-in")));
    QCOMPARE(sent.value(QStringLiteral("port")), QVariant(QStringLiteral("changed by caller")));
}

void MethodChannelTest::rejectsArgumentsThatCannotTravel() {
    bool handled = false;
    m_plugin->setMethodCallHandler([&](const MethodCall &, MethodResult result) {
        handled = true;
        result.success();
    });
    const auto outcome =
        start(*m_app, QStringLiteral("turnOnProxy"),
              QVariantMap{{QStringLiteral("owner"), QVariant::fromValue<QObject *>(this)}});
    QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 5000);
    // The call fails before reaching the handler, with an exception outside MethodChannelError.
    // Otherwise kind would stay empty and caughtByBase would be set instead.
    QCOMPARE(outcome->kind, QStringLiteral("other"));
    QVERIFY2(outcome->message.contains(QStringLiteral("cannot travel")),
             qPrintable(outcome->message));
    QVERIFY(!handled);
}

void MethodChannelTest::ignoresSecondAnswer() {
    m_plugin->setMethodCallHandler([](const MethodCall &, MethodResult result) {
        result.success(1);
        // The second answer is only logged as a warning; the first value stands.
        result.error(QStringLiteral("late"));
    });
    // The expected warning must occur, and it is not counted as a failure.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("answered twice.*ignored")));
    const auto outcome = start(*m_app, QStringLiteral("proxyStatus"));
    QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 5000);
    QCOMPARE(outcome->value, QVariant(1));
}

void MethodChannelTest::acceptsAnswerFromAnotherThread() {
    // Declared outside the handler so the thread outlives it. It is joined when the test function
    // returns.
    std::jthread worker;
    m_plugin->setMethodCallHandler([&](const MethodCall &, MethodResult result) {
        // The result is copied into the worker and answered off the GUI thread. The caller still
        // receives it through the event loop.
        worker = std::jthread([result] { result.success(QStringLiteral("from worker")); });
    });
    const auto outcome = start(*m_app, QStringLiteral("proxyStatus"));
    QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 5000);
    QCOMPARE(outcome->value, QVariant(QStringLiteral("from worker")));
}

void MethodChannelTest::removesHandlerWithItsChannel() {
    m_plugin->setMethodCallHandler(
        [](const MethodCall &, MethodResult result) { result.success(); });
    // A second object for the same end takes over; destroying the first must not remove it.
    auto replacement = std::make_unique<MethodChannel>(QStringLiteral("vandlet"), m_messenger.get(),
                                                       ChannelSide::Plugin);
    replacement->setMethodCallHandler(
        [](const MethodCall &, MethodResult result) { result.success(2); });
    // Destroying the older object for the same end must leave the replacement's handler in place,
    // so the call gets 2.
    m_plugin.reset();
    const auto first = start(*m_app, QStringLiteral("proxyStatus"));
    QTRY_VERIFY_WITH_TIMEOUT(first->done, 5000);
    QCOMPARE(first->value, QVariant(2));

    // Destroying the current handler's owner removes the handler, so the next call fails as
    // NoHandler.
    replacement.reset();
    const auto second = start(*m_app, QStringLiteral("proxyStatus"));
    QTRY_VERIFY_WITH_TIMEOUT(second->done, 5000);
    QCOMPARE(second->kind, QStringLiteral("NoHandler"));
}

namespace {

/// A minimal plug-in in the shape the host registers them.
class EchoPlugin {
  public:
    // The caller owns the channel through the out parameter, so the handler lives as long as the
    // caller keeps it. The handler prefixes replies with the registrar's plugin name.
    static void registerWith(PluginRegistrar &registrar, std::unique_ptr<MethodChannel> &channel) {
        channel = std::make_unique<MethodChannel>(QStringLiteral("echo"), registrar.messenger(),
                                                  ChannelSide::Plugin);
        channel->setMethodCallHandler(
            [name = registrar.pluginName()](const MethodCall &call, MethodResult result) {
                result.success(name + QLatin1Char(':') + call.arguments.toString());
            });
    }
};

} // namespace

void MethodChannelTest::registryHandsRegistrarsToPlugins() {
    PluginRegistry registry(m_messenger.get());
    // Registered first, so pluginNames can be checked for registration order.
    registry.registrarForPlugin(QStringLiteral("PathProviderPlugin"));
    PluginRegistrar &registrar = registry.registrarForPlugin(QStringLiteral("EchoPlugin"));
    QCOMPARE(registrar.messenger(), m_messenger.get());

    // Asking again for a known name logs a warning containing "twice" and returns the same
    // registrar, with no duplicate in pluginNames.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("twice")));
    QCOMPARE(&registry.registrarForPlugin(QStringLiteral("EchoPlugin")), &registrar);
    QCOMPARE(registry.pluginNames(),
             (QStringList{QStringLiteral("PathProviderPlugin"), QStringLiteral("EchoPlugin")}));
    QVERIFY(registry.hasPlugin(QStringLiteral("EchoPlugin")));
    QVERIFY(!registry.hasPlugin(QStringLiteral("VandletPlugin")));

    std::unique_ptr<MethodChannel> pluginChannel;
    EchoPlugin::registerWith(registrar, pluginChannel);
    MethodChannel app(QStringLiteral("echo"), m_messenger.get());
    // An app-side channel named "echo" reaches EchoPlugin's handler, which answers
    // "EchoPlugin:hi".
    const auto outcome = start(app, QStringLiteral("echo"), QStringLiteral("hi"));
    QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 5000);
    QCOMPARE(outcome->value, QVariant(QStringLiteral("EchoPlugin:hi")));
}

QTEST_GUILESS_MAIN(MethodChannelTest)
#include "tst_method_channel.moc"
