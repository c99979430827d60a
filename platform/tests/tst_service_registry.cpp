/*
 * Tests ServiceRegistry, which keeps one shared_ptr per type, each with an optional start hook.
 * Hooks run in registration order when start is called, and a second start runs none of them
 * again. A hook put after start runs at once, while one put during start runs after the hooks
 * already waiting. A hook that throws is logged and skipped, a lookup of a missing type throws
 * with the type's name, and a second put of the same type replaces the first. The small structs
 * here are distinct types to register, and NodeController's field lets a hook show that it can
 * find an earlier service.
 */
#include "platform/service_registry.h"

#include <QRegularExpression>
#include <QTest>

namespace {

struct StorageService {
    bool ready = false;
};
struct NodeController {
    // Filled in by the start hook, not at construction.
    std::shared_ptr<StorageService> storage;
};
struct AppController {};
struct LateService {};

} // namespace

class ServiceRegistryTest : public QObject {
    Q_OBJECT

  private slots:
    void runsHooksInRegistrationOrderOnStart();
    void runsHookOfLateRegistrationAtOnce();
    void runsHooksRegisteredWhileStartingInOrder();
    void keepsStartingWhenAHookThrows();
    void findsByTypeAndNamesMissingType();
    void replacesRegistrationOfSameType();
};

void ServiceRegistryTest::runsHooksInRegistrationOrderOnStart() {
    ServiceRegistry registry;
    QStringList order;
    registry.put(std::make_shared<StorageService>(),
                 [&](StorageService &) { order << QStringLiteral("storage"); });
    // A registration without a hook does not appear in the start order.
    registry.put(std::make_shared<AppController>()); // no hook
    registry.put(std::make_shared<NodeController>(), [&](NodeController &node) {
        // A hook can reach services registered before it.
        node.storage = registry.find<StorageService>();
        order << QStringLiteral("nodes");
    });
    // put alone runs no hook before start.
    QVERIFY(order.isEmpty());
    QVERIFY(!registry.isStarted());

    registry.start();
    // The second start runs nothing again, so order still holds exactly two entries.
    registry.start();
    QCOMPARE(order, (QStringList{QStringLiteral("storage"), QStringLiteral("nodes")}));
    QVERIFY(registry.isStarted());
    // The hook stored the same instance that find returns.
    QCOMPARE(registry.find<NodeController>()->storage, registry.find<StorageService>());
}

void ServiceRegistryTest::runsHookOfLateRegistrationAtOnce() {
    ServiceRegistry registry;
    registry.start();
    int runs = 0;
    // Registered after start, so put runs the hook right away.
    registry.put(std::make_shared<LateService>(), [&](LateService &) { ++runs; });
    QCOMPARE(runs, 1);
    registry.start();
    QCOMPARE(runs, 1);
}

void ServiceRegistryTest::runsHooksRegisteredWhileStartingInOrder() {
    ServiceRegistry registry;
    QStringList order;
    registry.put(std::make_shared<StorageService>(), [&](StorageService &) {
        order << QStringLiteral("storage");
        registry.put(std::make_shared<LateService>(),
                     std::function<void(LateService &)>(
                         [&](LateService &) { order << QStringLiteral("late"); }));
    });
    registry.put(std::make_shared<AppController>(),
                 [&](AppController &) { order << QStringLiteral("app"); });
    registry.start();
    // "late" runs after "app": a hook added while starting is queued behind the hooks already
    // registered.
    QCOMPARE(order, (QStringList{QStringLiteral("storage"), QStringLiteral("app"),
                                 QStringLiteral("late")}));
}

void ServiceRegistryTest::keepsStartingWhenAHookThrows() {
    ServiceRegistry registry;
    bool secondRan = false;
    registry.put(std::make_shared<StorageService>(),
                 [](StorageService &) { throw std::runtime_error("disk gone"); });
    registry.put(std::make_shared<AppController>(), [&](AppController &) { secondRan = true; });
    // Expected at critical level, naming the type and the exception's message.
    QTest::ignoreMessage(QtCriticalMsg,
                         QRegularExpression(QStringLiteral("StorageService failed: disk gone")));
    registry.start();
    // The throw did not stop the hooks after it.
    QVERIFY(secondRan);
}

void ServiceRegistryTest::findsByTypeAndNamesMissingType() {
    ServiceRegistry registry;
    QVERIFY(!registry.isRegistered<StorageService>());
    try {
        // The std::out_of_range message must name the missing type.
        registry.find<StorageService>();
        QFAIL("find of a missing service must throw");
    } catch (const std::out_of_range &error) {
        QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("StorageService")),
                 error.what());
    }
    auto storage = std::make_shared<StorageService>();
    registry.put(storage);
    QVERIFY(registry.isRegistered<StorageService>());
    QVERIFY(!registry.isRegistered<AppController>());
    QCOMPARE(registry.find<StorageService>(), storage);
    // A null shared_ptr is rejected with std::invalid_argument.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, registry.put(std::shared_ptr<AppController>()));
}

void ServiceRegistryTest::replacesRegistrationOfSameType() {
    ServiceRegistry registry;
    // Started first, so each put runs its hook at once; both hooks run even though the second
    // registration replaces the first.
    registry.start();
    QStringList runs;
    auto first = std::make_shared<StorageService>();
    auto second = std::make_shared<StorageService>();
    registry.put(first, [&](StorageService &) { runs << QStringLiteral("first"); });
    registry.put(second, [&](StorageService &) { runs << QStringLiteral("second"); });
    QCOMPARE(registry.find<StorageService>(), second);
    QCOMPARE(runs, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
}

QTEST_GUILESS_MAIN(ServiceRegistryTest)
#include "tst_service_registry.moc"
