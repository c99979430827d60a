/*
 * Data-driven QtTest cases that pin down asT's result for each target type: the value, the given
 * default, or nothing, and whether a developer-log error is written. Each row's expected value is
 * compared through an optional, so that nothing and a default stay distinct. Two further cases
 * replace FFConvert::convert, which cleanup restores after every test. The last case checks
 * tryCatch's completion flag and its logging.
 */
#include "utils/as_t.h"
#include "utils/ff_convert.h"
#include "utils/plain_map.h"
#include "utils/try_catch.h"

#include <QRegularExpression>
#include <QSize>
#include <QTest>

#include <cmath>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

template <typename T> QVariant toVariant(const std::optional<T> &value) {
    // An empty optional becomes an invalid QVariant, so a row expecting QVariant() asserts that
    // asT gave nothing.
    return value ? QVariant::fromValue(*value) : QVariant();
}

// Expects the two developer-log entries of a caught error: its text, then a stack.
void expectLoggedError(const QString &pattern) {
    // Must be set before the call that logs. The second pattern matches any stack text, line
    // breaks included, since DotMatchesEverything lets the dot cross them.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(pattern));
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(u".*"_s, QRegularExpression::DotMatchesEverythingOption));
}

} // namespace

class AsTTest : public QObject {
    Q_OBJECT

private slots:
    // Restores the default converter after every test, so a replacement set in
    // theFallbackCanBeReplaced reaches no later test.
    void cleanup() { FFConvert::convert = &FFConvert::defaultConvert; }

    void toText_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("expected");
        QTest::addRow("text") << QVariant(u"abc"_s) << QVariant(u"abc"_s);
        QTest::addRow("empty text is a value") << QVariant(u""_s) << QVariant(u""_s);
        QTest::addRow("integer") << QVariant(qlonglong(42)) << QVariant(u"42"_s);
        QTest::addRow("whole real keeps its point") << QVariant(1.0) << QVariant(u"1.0"_s);
        QTest::addRow("real") << QVariant(0.25) << QVariant(u"0.25"_s);
        QTest::addRow("truth value") << QVariant(true) << QVariant(u"true"_s);
        // Only an absent value yields the default; the empty text above is kept as a value.
        QTest::addRow("absent gives default") << QVariant() << QVariant(u"default"_s);
        QTest::addRow("list as JSON")
            << QVariant(QVariantList{qlonglong(1), u"a"_s}) << QVariant(u"[1,\"a\"]"_s);
    }

    void toText() {
        QFETCH(QVariant, value);
        QFETCH(QVariant, expected);
        QCOMPARE(toVariant(asT<QString>(value, u"default"_s)), expected);
    }

    void toInteger_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("expected");
        QTest::addRow("integer") << QVariant(qlonglong(8080)) << QVariant(8080);
        QTest::addRow("already an int") << QVariant(5) << QVariant(5);
        QTest::addRow("quoted text") << QVariant(u"8080"_s) << QVariant(8080);
        QTest::addRow("blanks and sign") << QVariant(u" -7 "_s) << QVariant(-7);
        QTest::addRow("absent gives default") << QVariant() << QVariant(80);
        // Not a number: nothing, not the default, so a record can refuse it.
        QTest::addRow("word") << QVariant(u"abc"_s) << QVariant();
        QTest::addRow("empty text") << QVariant(u""_s) << QVariant();
        QTest::addRow("real text") << QVariant(u"12.5"_s) << QVariant();
        // A real is refused even when whole, and so are truth values and hex text.
        QTest::addRow("whole real") << QVariant(3.0) << QVariant();
        QTest::addRow("hex") << QVariant(u"0x10"_s) << QVariant();
        QTest::addRow("truth value") << QVariant(true) << QVariant();
        // 99999999999 fits a qlonglong but exceeds int's range, so nothing comes back.
        QTest::addRow("beyond int") << QVariant(qlonglong(99999999999)) << QVariant();
    }

    void toInteger() {
        QFETCH(QVariant, value);
        QFETCH(QVariant, expected);
        QCOMPARE(toVariant(asT<int>(value, 80)), expected);
    }

    void toReal_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<double>("expected");
        QTest::addColumn<bool>("logged");
        QTest::addRow("real") << QVariant(1.5) << 1.5 << false;
        QTest::addRow("integer") << QVariant(qlonglong(2)) << 2.0 << false;
        QTest::addRow("text") << QVariant(u" 0.75 "_s) << 0.75 << false;
        QTest::addRow("absent gives default") << QVariant() << -1.0 << false;
        // Unlike the int rows, an unusable text or truth value here yields the default and logs an
        // error starting with asT<double>.
        QTest::addRow("unparsable gives default") << QVariant(u"fast"_s) << -1.0 << true;
        QTest::addRow("truth value gives default") << QVariant(true) << -1.0 << true;
    }

    void toReal() {
        QFETCH(QVariant, value);
        QFETCH(double, expected);
        QFETCH(bool, logged);
        if (logged)
            expectLoggedError(u"^asT<double> "_s);
        QCOMPARE(asT<double>(value, -1.0), std::optional<double>(expected));
    }

    void toTruthValue_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("expected");
        QTest::addRow("number 0") << QVariant(qlonglong(0)) << false;
        QTest::addRow("number 1") << QVariant(qlonglong(1)) << true;
        // Only 1, "1" and exact lowercase "true" count as true; 2, "TRUE" and "yes" give false,
        // not the default.
        QTest::addRow("number 2") << QVariant(qlonglong(2)) << false;
        QTest::addRow("text 0") << QVariant(u"0"_s) << false;
        QTest::addRow("text 1") << QVariant(u"1"_s) << true;
        QTest::addRow("text true") << QVariant(u"true"_s) << true;
        QTest::addRow("text TRUE") << QVariant(u"TRUE"_s) << false;
        QTest::addRow("text yes") << QVariant(u"yes"_s) << false;
        QTest::addRow("truth value false") << QVariant(false) << false;
        QTest::addRow("absent gives default") << QVariant() << true;
    }

    void toTruthValue() {
        QFETCH(QVariant, value);
        QFETCH(bool, expected);
        QCOMPARE(asT<bool>(value, true), std::optional<bool>(expected));
    }

    void otherTypesUseTheFallback() {
        const auto map = asT<QVariantMap>(QVariant(u"{\"a\": 1}"_s));
        QVERIFY(map);
        // A JSON number decodes as a double, so the 1 in the text compares as 1.0.
        QCOMPARE(map->value(u"a"_s), QVariant(1.0));

        const QVariantMap fallback{{u"default"_s, true}};
        expectLoggedError(u"^asT<QVariantMap> not JSON"_s);
        // Broken JSON and a JSON array are both refused for a map, each with its own logged
        // reason, and the fallback map comes back.
        QCOMPARE(asT<QVariantMap>(QVariant(u"{broken"_s), fallback), fallback);
        expectLoggedError(u"^asT<QVariantMap> the converted value is not"_s);
        QCOMPARE(asT<QVariantMap>(QVariant(u"[1]"_s), fallback), fallback);
    }

    void theFallbackCanBeReplaced() {
        FFConvert::convert = [](const QVariant &value, QMetaType target) -> QVariant {
            if (target != QMetaType::fromType<QSize>())
                return FFConvert::defaultConvert(value, target);
            // A part missing from the split gives an empty text and so 0 through toInt; "3x4"
            // splits into 3 and 4.
            const QStringList parts = value.toString().split(u'x');
            return QSize(parts.value(0).toInt(), parts.value(1).toInt());
        };
        QCOMPARE(asT<QSize>(QVariant(u"3x4"_s)), std::optional<QSize>(QSize(3, 4)));
    }

    void tryCatch_data() {
        QTest::addColumn<bool>("throws");
        QTest::addColumn<bool>("standardError");
        QTest::addRow("completes") << false << false;
        QTest::addRow("standard exception") << true << true;
        QTest::addRow("other exception") << true << false;
    }

    void tryCatch() {
        QFETCH(bool, throws);
        QFETCH(bool, standardError);
        if (throws)
            expectLoggedError(standardError ? u"^boom$"_s : u"^unknown error$"_s);
        else
            QTest::failOnWarning(QRegularExpression(u".*"_s));
        bool ran = false;
        // The leading :: reaches the free function, which the slot of the same name would
        // otherwise hide.
        const bool completed = ::tryCatch([&] {
            ran = true;
            if (throws && standardError)
                throw std::runtime_error("boom");
            if (throws)
                throw 42;
        });
        QVERIFY(ran);
        // The flag is true only when the callable returned normally.
        QCOMPARE(completed, !throws);
    }
};

QTEST_GUILESS_MAIN(AsTTest)
#include "tst_as_t.moc"
