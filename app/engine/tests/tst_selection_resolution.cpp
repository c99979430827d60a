// Which mode, group and node choices apply, decided from a configuration and the stored
// choices alone: no engine, no store, no core.

#include "engine/selection_resolution.h"

#include <QtTest>

using namespace SelectionResolution;

namespace {
// Proxy hands over to the select group Region; Auto is no select group; All takes every node
// through include-all, listing none.
const QByteArray kDocument = "proxies:\n"
                             "  - {name: A, type: socks5, server: 127.0.0.1, port: 1}\n"
                             "  - {name: B, type: socks5, server: 127.0.0.1, port: 2}\n"
                             "  - {name: C, type: socks5, server: 127.0.0.1, port: 3}\n"
                             "proxy-groups:\n"
                             "  - {name: Proxy, type: select, proxies: [Region, A, Auto]}\n"
                             "  - {name: Region, type: select, proxies: [B, C]}\n"
                             "  - {name: Auto, type: url-test, proxies: [A, B]}\n"
                             "  - {name: All, type: select, include-all-proxies: true}\n"
                             "  - {name: Empty, type: select, proxies: []}\n"
                             "rules:\n"
                             "  - MATCH,Proxy\n";

// Parses the text into a record without fetching; the URL is never requested.
ClashConfigPtr config(const QByteArray &text = kDocument) {
    auto record = ClashConfig::create(QStringLiteral("http://example.test/sub"));
    record->parseDocument(std::string_view(text.constData(), size_t(text.size())));
    return record;
}

/// "group=node" pairs as stored choices.
Choices choices(const QStringList &pairs) {
    // Each pair splits at its first '='; a group with nothing stored maps to an empty string.
    QHash<QString, QString> stored;
    for (const QString &pair : pairs)
        stored.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    // The lambda keeps its own copy of stored, so the choices outlive this call.
    return [stored](const QString &group) { return stored.value(group); };
}
} // namespace

class TestSelectionResolution : public QObject {
    Q_OBJECT

private slots:
    void modes_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("applied");
        QTest::addColumn<QString>("group");
        // Rule, Global and Direct are sent as stored; unknown or empty values become Rule. Every
        // mode but the exact "Global" uses Proxy, the group the MATCH rule names.
        QTest::newRow("Rule") << "Rule"
                              << "Rule"
                              << "Proxy";
        QTest::newRow("Global") << "Global"
                                << "Global"
                                << "GLOBAL";
        // Sent as written, but only the exact "Global" makes GLOBAL the mode group.
        QTest::newRow("lower-case global") << "global"
                                           << "global"
                                           << "Proxy";
        QTest::newRow("Direct") << "Direct"
                                << "Direct"
                                << "Proxy";
        QTest::newRow("unknown") << "Tun"
                                 << "Rule"
                                 << "Proxy";
        QTest::newRow("empty") << ""
                               << "Rule"
                               << "Proxy";
    }
    void modes() {
        QFETCH(QString, stored);
        QFETCH(QString, applied);
        QFETCH(QString, group);
        QCOMPARE(modeToApply(stored), applied);
        const auto record = config();
        QCOMPARE(modeGroup(record.get(), stored).value_or("<none>"), group);
    }

    void modeGroupNeedsTheMatchGroup_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("withConfig");
        QTest::addColumn<QString>("group");
        // Apart from Global, a mode group needs a configuration whose MATCH rule names a group: a
        // missing configuration, a MATCH naming a node and a document without rules all give none.
        QTest::newRow("no configuration") << QByteArray() << false << "<none>";
        QTest::newRow("MATCH names a node")
            << QByteArray("proxies:\n  - {name: A, type: socks5, server: h, port: 1}\n"
                          "rules:\n  - MATCH,A\n")
            << true << "<none>";
        QTest::newRow("no rules") << QByteArray("mixed-port: 7890\n") << true << "<none>";
    }
    void modeGroupNeedsTheMatchGroup() {
        QFETCH(QByteArray, document);
        QFETCH(bool, withConfig);
        QFETCH(QString, group);
        // The no-configuration row passes a null pointer through record.get().
        const ClashConfigPtr record = withConfig ? config(document) : nullptr;
        QCOMPARE(modeGroup(record.get(), "Rule").value_or("<none>"), group);
        // Global gives GLOBAL in every row, even without a configuration.
        QCOMPARE(modeGroup(record.get(), "Global").value_or("<none>"), "GLOBAL");
    }

    void follow_data() {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("node");
        // Following goes from the start group into a stored choice only when that choice is a
        // select group. Such a group without a stored choice falls back to its first member, B for
        // Region. A url-test choice like Auto ends the walk, and a start with nothing stored gives
        // an empty node.
        QTest::newRow("a node") << QStringList{"Proxy=A"} << "Proxy"
                                << "Proxy"
                                << "A";
        QTest::newRow("into a select group") << QStringList{"Proxy=Region", "Region=C"} << "Proxy"
                                             << "Region"
                                             << "C";
        QTest::newRow("select group without a choice: its first member")
            << QStringList{"Proxy=Region"} << "Proxy"
            << "Region"
            << "B";
        QTest::newRow("not into a url-test group") << QStringList{"Proxy=Auto", "Auto=B"} << "Proxy"
                                                   << "Proxy"
                                                   << "Auto";
        QTest::newRow("nothing stored") << QStringList{} << "Proxy"
                                        << "Proxy"
                                        << "";
        // Ten rounds, then whatever the last one found.
        QTest::newRow("a cycle") << QStringList{"Proxy=Region", "Region=Proxy"} << "Proxy"
                                 << "Proxy"
                                 << "Proxy";
        // GLOBAL is not a group of the document, yet its choice is still followed into Region.
        QTest::newRow("GLOBAL into a group") << QStringList{"GLOBAL=Region", "Region=B"} << "GLOBAL"
                                             << "Region"
                                             << "B";
    }
    void follow() {
        QFETCH(QStringList, stored);
        QFETCH(QString, start);
        QFETCH(QString, group);
        QFETCH(QString, node);
        const AppliedSelection applied =
            SelectionResolution::follow(*config(), choices(stored), start);
        QCOMPARE(applied.group, group);
        QCOMPARE(applied.node, node);
    }

    void groupsToApplyStartWithTheModeGroup_data() {
        QTest::addColumn<QString>("modeGroup");
        QTest::addColumn<QStringList>("groups");
        // The mode group comes first, then the other select groups in document order; Auto, a
        // url-test group, is never listed, and GLOBAL only when it is the mode group.
        QTest::newRow("Proxy") << "Proxy" << QStringList{"Proxy", "Region", "All", "Empty"};
        QTest::newRow("Region") << "Region" << QStringList{"Region", "Proxy", "All", "Empty"};
        QTest::newRow("GLOBAL") << "GLOBAL"
                                << QStringList{"GLOBAL", "Proxy", "Region", "All", "Empty"};
    }
    void groupsToApplyStartWithTheModeGroup() {
        QFETCH(QString, modeGroup);
        QFETCH(QStringList, groups);
        QCOMPARE(groupsToApply(*config(), modeGroup), groups);
    }

    void listedChoicesAndDefaults_data() {
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("node");
        QTest::addColumn<bool>("listed");
        QTest::addColumn<QString>("fallback");
        // Rows give a group, a choice, whether that choice counts as listed and the group's
        // default node.
        QTest::newRow("listed node") << "Proxy"
                                     << "A" << true << "Region";
        QTest::newRow("listed group") << "Proxy"
                                      << "Region" << true << "Region";
        // Any group's name is accepted as a choice, even Auto for Region, which lists only B and
        // C.
        QTest::newRow("a group's name anywhere") << "Region"
                                                 << "Auto" << true << "B";
        QTest::newRow("node not listed") << "Region"
                                         << "A" << false << "B";
        // include-all-proxies lists no members itself, so no choice counts as listed and there is
        // no default.
        QTest::newRow("include-all lists nothing") << "All"
                                                   << "A" << false << "";
        QTest::newRow("empty group") << "Empty"
                                     << "A" << false << "";
        // For GLOBAL, any node of the document is listed and the default is the first node, A.
        QTest::newRow("GLOBAL: a node of the document") << "GLOBAL"
                                                        << "C" << true << "A";
        QTest::newRow("GLOBAL: unknown node") << "GLOBAL"
                                              << "Z" << false << "A";
        QTest::newRow("unknown group") << "Nope"
                                       << "A" << false << "";
        QTest::newRow("no choice") << "Proxy"
                                   << "" << false << "Region";
    }
    void listedChoicesAndDefaults() {
        QFETCH(QString, group);
        QFETCH(QString, node);
        QFETCH(bool, listed);
        QFETCH(QString, fallback);
        const auto record = config();
        QCOMPARE(isListedChoice(*record, AppliedSelection{group, node}), listed);
        // The default is a group's first listed member: Region for Proxy, B for Region, empty when
        // nothing is listed or the group is unknown.
        QCOMPARE(defaultNode(*record, group), fallback);
    }
};

QTEST_GUILESS_MAIN(TestSelectionResolution)
#include "tst_selection_resolution.moc"
