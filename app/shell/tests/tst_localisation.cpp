/*
 * Checks that the one text catalogue is served for every locale, and that the locale-name helpers
 * normalise names and fall back the way catalogue lookup needs. MessageLookup holds the
 * key-to-text catalogue. S::load builds a new S accessor whose constant properties read that
 * catalogue, and makes it the current one. CompositeMessageLookup records the requested locale and
 * resolves a name to a catalogue through its canonical and language-only forms.
 * AppLocalizationDelegate wraps the supported-locale check and the load. Qt runs the slots in
 * declaration order, and the first slot relies on that: it needs no load to have happened yet,
 * because every load leaves a current accessor behind.
 */
#include "shell/localisation/app_localization_delegate.h"
#include "shell/localisation/composite_message_lookup.h"
#include "shell/localisation/locale_names.h"
#include "shell/localisation/message_lookup.h"
#include "shell/localisation/messages_all.h"
#include "shell/localisation/s.h"

#include <QMetaProperty>
#include <QTest>

#include <stdexcept>

using namespace Qt::StringLiterals;

class LocalisationTest : public QObject {
    Q_OBJECT

private:
    // Every text must be the same whatever the locale; checks all properties of the accessor.
    static void verifyAllTexts(const S &accessor) {
        // propertyOffset skips the properties S inherits from QObject, such as objectName, so only
        // the catalogue texts are compared.
        const QMetaObject *meta = accessor.metaObject();
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            const QString key = QString::fromLatin1(property.name());
            // A property whose key is absent from the catalogue is compared against the
            // "<missing>" marker, so the failure names the gap instead of comparing two empty
            // strings.
            QCOMPARE(property.read(&accessor).toString(),
                     MessageLookup::instance().lookup(key).value_or(u"<missing>"_s));
        }
    }

private slots:
    // This must be the first slot: any S::load or delegate load in a later slot sets a current
    // accessor for the rest of the run.
    void readingBeforeTheFirstLoadIsAnError() {
        QVERIFY(!S::hasCurrent());
        // An early read is a std::logic_error, not an empty or null accessor, so the frame has to
        // load the catalogue before anything reads it.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, S::current());
    }

    void shownTexts_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        // Full-width characters as escapes: U+FF0C comma, U+FF1F question mark, U+FF5C bar.
        const QList<std::pair<QString, QString>> texts{
            {u"cancel"_s, u"取消"_s},
            {u"clashCompatible"_s, u"Clash兼容"_s},
            {u"configDelTips"_s, u"确认删除该配置项\uFF1F"_s},
            {u"configExchange"_s, u"切换配置"_s},
            {u"configIncorrect"_s, u"似乎不是有效的配置文件哦"_s},
            {u"configName"_s, u"备注名称"_s},
            {u"configNameHint"_s, u"请输入名称"_s},
            {u"configNameRequired"_s, u"请输入名称"_s},
            {u"configUrlHint"_s, u"请输入URL"_s},
            {u"configUrlRequired"_s, u"请输入URL"_s},
            {u"delete"_s, u"删除"_s},
            {u"edit"_s, u"编辑"_s},
            {u"import"_s, u"导入"_s},
            {u"modeConfig"_s, u"配置>"_s},
            {u"modeGlobal"_s, u"全局模式"_s},
            {u"modeRule"_s, u"规则模式"_s},
            // The tray menu and the desktop settings; U+FF1A is the full-width colon.
            {u"trayProxy"_s, u"系统代理"_s},
            {u"trayShowWindow"_s, u"显示窗口"_s},
            {u"trayQuit"_s, u"退出"_s},
            {u"trayConfigLine"_s, u"配置\uFF1A"_s},
            {u"trayNodeLine"_s, u"节点\uFF1A"_s},
            {u"trayProxyOnTip"_s, u"Orvanta\uFF1A代理已开启"_s},
            {u"trayProxyOffTip"_s, u"Orvanta\uFF1A代理已关闭"_s},
            {u"keepInTray"_s, u"关闭窗口后在托盘中运行"_s},
            {u"startAtLogin"_s, u"登录时启动"_s},
            {u"proxyOnAtStart"_s, u"启动时开启代理"_s},
            {u"nodeAdd"_s, u"添加节点"_s},
            {u"nodeListInfo"_s, u"节点信息"_s},
            {u"nodesEmpty"_s, u"暂无节点\uFF0C添加后即可使用"_s},
            {u"pickQRCodeImage"_s, u"请选择二维码图片"_s},
            {u"pickYamlFile"_s, u"请选择配置文件"_s},
            {u"post"_s, u"提交"_s},
            {u"proxyGroupTitle"_s, u"策略组\uFF5Cproxy-groups"_s},
            {u"proxyProviderTitle"_s, u"代理集合\uFF5Cproxy-providers"_s},
            {u"proxyRuleTitle"_s, u"规则\uFF5Crules"_s},
            {u"proxySelecter"_s, u"选择节点"_s},
            {u"refresh"_s, u"更新"_s},
            {u"refreshFailure"_s, u"更新失败\uFF0C请重试"_s},
            {u"refreshSuccess"_s, u"更新成功"_s},
            {u"refreshing"_s, u"更新中"_s},
            {u"scanToAdd"_s, u"扫码添加"_s},
            {u"allowLanDevices"_s, u"允许局域网设备使用代理"_s},
            {u"appName"_s, u"Orvanta"_s},
            {u"portHintText"_s, u"端口\uFF0C1-65535"_s},
            {u"deleteGroupTip"_s, u"确认删除此分组吗?"_s},
            {u"deleteNodeTip"_s, u"确认删除此节点吗?"_s},
            {u"connections"_s, u"连接"_s},
            {u"connectionsFilterHint"_s, u"筛选主机\u3001规则或链路"_s},
            {u"connectionsCloseAll"_s, u"全部关闭"_s},
            {u"connectionsEmpty"_s, u"暂无连接"_s},
            {u"connectionsCloseFailed"_s, u"关闭连接失败"_s},
            {u"coreNotRunning"_s, u"代理核心未运行"_s},
        };
        // The "%s" row name is the key itself, so a failing row shows which text is wrong.
        for (const auto &[key, text] : texts)
            QTest::addRow("%s", qPrintable(key)) << key << text;
    }

    void shownTexts() {
        QFETCH(QString, key);
        QFETCH(QString, text);
        // Comparing with an engaged optional fails both for a key the catalogue lacks (nullopt)
        // and for a key whose text differs.
        QCOMPARE(MessageLookup::instance().lookup(key), std::optional<QString>(text));
        // The property of the accessor carries the same text, whichever locale loaded it.
        for (const QLocale &locale : {QLocale(u"en_US"_s), QLocale(u"zh_CN"_s)}) {
            const S &accessor = S::load(locale);
            // Property names are the keys in Latin-1, so every key must be a plain identifier;
            // text(key) is the by-name route to the same value.
            QCOMPARE(accessor.property(key.toLatin1().constData()).toString(), text);
            QCOMPARE(accessor.text(key), text);
        }
    }

    void everyCatalogueKeyHasAProperty() {
        const QMetaObject &meta = S::staticMetaObject;
        QStringList propertyNames;
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            // Constant and read-only properties mean an accessor's texts never change after load;
            // another locale needs another accessor.
            QVERIFY(meta.property(i).isConstant());
            QVERIFY(!meta.property(i).isWritable());
            propertyNames.append(QString::fromLatin1(meta.property(i).name()));
        }
        // Sorting removes any dependence on property declaration order; the comparison then fails
        // on a property without a catalogue key and on a catalogue key without a property.
        propertyNames.sort();
        QCOMPARE(propertyNames, MessageLookup::instance().messages().keys());
    }

    void localeNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("canonical");
        QTest::addColumn<QString>("languageOnly");
        // canonicalized turns the first hyphen into an underscore and upper-cases a two-letter
        // region: "en-gb" becomes "en_GB" and "fil-ph" becomes "fil_PH". languageOnly keeps the
        // part before the first separator.
        QTest::addRow("language only") << u"en"_s << u"en"_s << u"en"_s;
        QTest::addRow("already canonical") << u"en_US"_s << u"en_US"_s << u"en"_s;
        QTest::addRow("hyphen and lower-case region") << u"en-gb"_s << u"en_GB"_s << u"en"_s;
        QTest::addRow("three-letter language") << u"fil-ph"_s << u"fil_PH"_s << u"fil"_s;
        // Only the first hyphen changes and "Hant" is not a region, so "zh-Hant-TW" becomes
        // "zh_Hant-TW"; a one-letter tail such as "en-g" is left exactly as written.
        QTest::addRow("script stays as written") << u"zh-Hant-TW"_s << u"zh_Hant-TW"_s << u"zh"_s;
        QTest::addRow("short names untouched") << u"en-g"_s << u"en-g"_s << u"en"_s;
    }

    void localeNames() {
        QFETCH(QString, name);
        QFETCH(QString, canonical);
        QFETCH(QString, languageOnly);
        QCOMPARE(LocaleNames::canonicalized(name), canonical);
        QCOMPARE(LocaleNames::languageOnly(name), languageOnly);
    }

    void localeNameOfLocale_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("name");
        QTest::addRow("en_US") << QLocale(u"en_US"_s) << u"en_US"_s;
        QTest::addRow("zh_CN") << QLocale(u"zh_CN"_s) << u"zh_CN"_s;
        // QLocale::c() has no country, so its name is just "C", with no underscore part.
        QTest::addRow("C has no country") << QLocale::c() << u"C"_s;
    }

    void localeNameOfLocale() {
        QFETCH(QLocale, locale);
        QFETCH(QString, name);
        QCOMPARE(LocaleNames::fromLocale(locale), name);
    }

    void initializeMessages_data() {
        QTest::addColumn<QString>("localeName");
        QTest::addColumn<bool>("found");
        // Only names that reach "en" find a catalogue: "en_US" through its language, "en-gb" first
        // canonicalised to "en_GB" and then cut to "en". Chinese, French and the empty name find
        // nothing.
        QTest::addRow("en") << u"en"_s << true;
        QTest::addRow("en_US via language") << u"en_US"_s << true;
        QTest::addRow("en-gb via canonical and language") << u"en-gb"_s << true;
        QTest::addRow("zh_CN") << u"zh_CN"_s << false;
        QTest::addRow("zh") << u"zh"_s << false;
        QTest::addRow("fr") << u"fr"_s << false;
        QTest::addRow("empty") << QString() << false;
    }

    void initializeMessages() {
        QFETCH(QString, localeName);
        QFETCH(bool, found);
        // The leading :: calls the global initializeMessages, not this slot of the same name.
        QCOMPARE(::initializeMessages(localeName), found);
        if (found) {
            QVERIFY(CompositeMessageLookup::instance());
            // catalogueFor resolves the name through the same fallback chain and must land on the
            // single MessageLookup instance.
            QCOMPARE(CompositeMessageLookup::instance()->catalogueFor(localeName),
                     &MessageLookup::instance());
        }
    }

    void isSupported_data() {
        QTest::addColumn<QString>("localeName");
        QTest::addColumn<bool>("supported");
        QTest::addRow("en") << u"en"_s << true;
        QTest::addRow("en_US") << u"en_US"_s << true;
        QTest::addRow("en_GB") << u"en_GB"_s << true;
        QTest::addRow("zh") << u"zh"_s << false;
        QTest::addRow("zh_CN") << u"zh_CN"_s << false;
        QTest::addRow("fr_FR") << u"fr_FR"_s << false;
    }

    void isSupported() {
        QFETCH(QString, localeName);
        QFETCH(bool, supported);
        // Any English locale is supported whatever its region; every other language is not, even
        // though the catalogue would still give texts for it.
        QCOMPARE(AppLocalizationDelegate().isSupported(QLocale(localeName)), supported);
    }

    void loadGivesTheSameTextsForEveryLanguage_data() {
        QTest::addColumn<QString>("localeName");
        QTest::addColumn<bool>("servedByCatalogue");
        QTest::addRow("en_US") << u"en_US"_s << true;
        QTest::addRow("en_GB") << u"en_GB"_s << true;
        QTest::addRow("zh_CN") << u"zh_CN"_s << false;
        QTest::addRow("zh_TW") << u"zh_TW"_s << false;
        QTest::addRow("fr_FR") << u"fr_FR"_s << false;
    }

    void loadGivesTheSameTextsForEveryLanguage() {
        QFETCH(QString, localeName);
        QFETCH(bool, servedByCatalogue);
        // A default-constructed delegate is enough because the load depends only on the locale
        // passed in.
        const S &accessor = AppLocalizationDelegate().load(QLocale(localeName));
        QCOMPARE(&S::current(), &accessor);
        // defaultLocale keeps the requested name as given, so "zh_TW" is recorded even though no
        // catalogue serves it.
        QCOMPARE(CompositeMessageLookup::defaultLocale(), localeName);
        // en_US has no catalogue of its own: the language-only fallback finds "en".
        const MessageLookup *catalogue =
            CompositeMessageLookup::instance()->catalogueFor(localeName);
        // zh_CN, zh_TW and fr_FR get no catalogue from the lookup, yet the accessor still returns
        // the same texts, as the next two checks show.
        QCOMPARE(catalogue != nullptr, servedByCatalogue);
        // The Chinese text is expected even for en_US and en_GB, since the one catalogue holds it
        // for every locale.
        QCOMPARE(accessor.nodesEmpty(), u"暂无节点\uFF0C添加后即可使用"_s);
        verifyAllTexts(accessor);
    }

    void eachLoadMakesANewCurrentAccessor() {
        const S *first = &S::load(QLocale(u"en_US"_s));
        const S *second = &S::load(QLocale(u"en_US"_s));
        // Each load allocates a distinct accessor even for the same locale, and S::current follows
        // the newest one.
        QVERIFY(first != second);
        QCOMPARE(&S::current(), second);
    }

    void delegate() {
        // English is the only supported locale the delegate declares, with no region.
        QCOMPARE(AppLocalizationDelegate::supportedLocales(), QList<QLocale>{QLocale::English});
        const AppLocalizationDelegate delegate;
        const AppLocalizationDelegate other;
        // Neither the same delegate nor a second instance asks for a reload, so switching
        // delegates never forces the texts to be loaded again.
        QVERIFY(!delegate.shouldReload(delegate));
        QVERIFY(!delegate.shouldReload(other));
    }
};

// The catalogue and locale code need no GUI, so the test runs on the GUI-less application object.
QTEST_GUILESS_MAIN(LocalisationTest)
#include "tst_localisation.moc"
