/*
 * Declares S, the QObject through which screens and QML read the fixed texts: each Q_PROPERTY
 * names a catalogue key and points at a getter, all marked CONSTANT, so they have no change signal
 * and QML bindings on them are not re-evaluated. Only load() can create an S, since the
 * constructor is private, and current() returns the one load() installed last. The getters are
 * plain methods declared in the order of the catalogue's literal list, with deleteText standing in
 * for the keyword delete.
 */
#pragma once

#include <QLocale>
#include <QObject>
#include <QString>

/// The accessor of the fixed texts that the screens show: one read-only property per catalogue
/// key, named like the key. Screens read every text through current(). A text is the catalogue
/// text for the current message locale, or the built-in default when no catalogue serves that
/// locale; the two are the same text, so the result never depends on the system language.
class S : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString appName READ appName CONSTANT)
    Q_PROPERTY(QString cancel READ cancel CONSTANT)
    Q_PROPERTY(QString clashCompatible READ clashCompatible CONSTANT)
    Q_PROPERTY(QString configDelTips READ configDelTips CONSTANT)
    Q_PROPERTY(QString configExchange READ configExchange CONSTANT)
    Q_PROPERTY(QString configIncorrect READ configIncorrect CONSTANT)
    Q_PROPERTY(QString configName READ configName CONSTANT)
    Q_PROPERTY(QString configNameHint READ configNameHint CONSTANT)
    Q_PROPERTY(QString configNameRequired READ configNameRequired CONSTANT)
    Q_PROPERTY(QString configUrlHint READ configUrlHint CONSTANT)
    Q_PROPERTY(QString configUrlRequired READ configUrlRequired CONSTANT)
    Q_PROPERTY(QString delete READ deleteText CONSTANT)
    Q_PROPERTY(QString deleteGroupTip READ deleteGroupTip CONSTANT)
    Q_PROPERTY(QString deleteNodeTip READ deleteNodeTip CONSTANT)
    Q_PROPERTY(QString edit READ edit CONSTANT)
    Q_PROPERTY(QString autoUpdate READ autoUpdate CONSTANT)
    Q_PROPERTY(QString autoUpdateFollow READ autoUpdateFollow CONSTANT)
    Q_PROPERTY(QString autoUpdateHours READ autoUpdateHours CONSTANT)
    Q_PROPERTY(QString autoUpdateOff READ autoUpdateOff CONSTANT)
    Q_PROPERTY(QString subscriptionExpired READ subscriptionExpired CONSTANT)
    Q_PROPERTY(QString subscriptionExpires READ subscriptionExpires CONSTANT)
    Q_PROPERTY(QString subscriptionLastUpdate READ subscriptionLastUpdate CONSTANT)
    Q_PROPERTY(QString flashOff READ flashOff CONSTANT)
    Q_PROPERTY(QString flashOn READ flashOn CONSTANT)
    Q_PROPERTY(QString trayProxy READ trayProxy CONSTANT)
    Q_PROPERTY(QString trayShowWindow READ trayShowWindow CONSTANT)
    Q_PROPERTY(QString trayQuit READ trayQuit CONSTANT)
    Q_PROPERTY(QString trayConfigLine READ trayConfigLine CONSTANT)
    Q_PROPERTY(QString trayNodeLine READ trayNodeLine CONSTANT)
    Q_PROPERTY(QString trayProxyOnTip READ trayProxyOnTip CONSTANT)
    Q_PROPERTY(QString trayProxyOffTip READ trayProxyOffTip CONSTANT)
    Q_PROPERTY(QString keepInTray READ keepInTray CONSTANT)
    Q_PROPERTY(QString startAtLogin READ startAtLogin CONSTANT)
    Q_PROPERTY(QString proxyOnAtStart READ proxyOnAtStart CONSTANT)
    Q_PROPERTY(QString import READ import CONSTANT)
    Q_PROPERTY(QString modeConfig READ modeConfig CONSTANT)
    Q_PROPERTY(QString modeGlobal READ modeGlobal CONSTANT)
    Q_PROPERTY(QString modeRule READ modeRule CONSTANT)
    Q_PROPERTY(QString nodeAdd READ nodeAdd CONSTANT)
    Q_PROPERTY(QString nodeListInfo READ nodeListInfo CONSTANT)
    Q_PROPERTY(QString nodeSearchHint READ nodeSearchHint CONSTANT)
    Q_PROPERTY(QString nodeSortListed READ nodeSortListed CONSTANT)
    Q_PROPERTY(QString nodeSortName READ nodeSortName CONSTANT)
    Q_PROPERTY(QString nodeSortLatency READ nodeSortLatency CONSTANT)
    Q_PROPERTY(QString nodeTestAll READ nodeTestAll CONSTANT)
    Q_PROPERTY(QString nodeTesting READ nodeTesting CONSTANT)
    Q_PROPERTY(QString nodesEmpty READ nodesEmpty CONSTANT)
    Q_PROPERTY(QString pickQRCodeImage READ pickQRCodeImage CONSTANT)
    Q_PROPERTY(QString pickYamlFile READ pickYamlFile CONSTANT)
    Q_PROPERTY(QString portHintText READ portHintText CONSTANT)
    Q_PROPERTY(QString post READ post CONSTANT)
    Q_PROPERTY(QString proxyGroupTitle READ proxyGroupTitle CONSTANT)
    Q_PROPERTY(QString proxyProviderTitle READ proxyProviderTitle CONSTANT)
    Q_PROPERTY(QString proxyRuleTitle READ proxyRuleTitle CONSTANT)
    Q_PROPERTY(QString proxySelecter READ proxySelecter CONSTANT)
    Q_PROPERTY(QString refresh READ refresh CONSTANT)
    Q_PROPERTY(QString refreshFailure READ refreshFailure CONSTANT)
    Q_PROPERTY(QString refreshSuccess READ refreshSuccess CONSTANT)
    Q_PROPERTY(QString refreshing READ refreshing CONSTANT)
    Q_PROPERTY(QString scanToAdd READ scanToAdd CONSTANT)
    Q_PROPERTY(QString allowLanDevices READ allowLanDevices CONSTANT)
    Q_PROPERTY(QString usingConfigDelTips READ usingConfigDelTips CONSTANT)
    Q_PROPERTY(QString connections READ connections CONSTANT)
    Q_PROPERTY(QString connectionsFilterHint READ connectionsFilterHint CONSTANT)
    Q_PROPERTY(QString connectionsCloseAll READ connectionsCloseAll CONSTANT)
    Q_PROPERTY(QString connectionsEmpty READ connectionsEmpty CONSTANT)
    Q_PROPERTY(QString connectionsCloseFailed READ connectionsCloseFailed CONSTANT)
    Q_PROPERTY(QString coreNotRunning READ coreNotRunning CONSTANT)

public:
    /// The accessor made by the last load(). Reading texts before the first load is a
    /// programming error: throws std::logic_error.
    static S &current();
    /// True once load() has run.
    static bool hasCurrent();

    /// Initialises the catalogue for the locale's name, makes that name the message locale and
    /// installs a new current accessor, which it returns. A locale without a catalogue is no
    /// error: its texts are the built-in defaults.
    static S &load(const QLocale &locale);

    /// The text of key, for keys that have no property of their own (QML, tests).
    Q_INVOKABLE QString text(const QString &key) const;

    // Each getter returns text() for its own key, looked up anew on every call; the property of
    // the same name reads it.
    QString appName() const;
    QString cancel() const;
    QString clashCompatible() const;
    // Its catalogue text ends with the full-width question mark U+FF1F, as does the one of
    // usingConfigDelTips.
    QString configDelTips() const;
    QString configExchange() const;
    QString configIncorrect() const;
    QString configName() const;
    QString configNameHint() const;
    // configNameHint and configNameRequired, like configUrlHint and configUrlRequired, have
    // identical catalogue texts but separate keys, so either entry can change without touching the
    // other.
    QString configNameRequired() const;
    QString configUrlHint() const;
    QString configUrlRequired() const;
    // Read by the QML property delete; the getter has another name because delete is a C++
    // keyword.
    QString deleteText() const;
    QString deleteGroupTip() const;
    QString deleteNodeTip() const;
    QString edit() const;
    QString autoUpdate() const;
    QString autoUpdateFollow() const;
    // The catalogue holds only the unit word for hours: messages take no parameters, so no number
    // is part of this text.
    QString autoUpdateHours() const;
    QString autoUpdateOff() const;
    QString subscriptionExpired() const;
    QString subscriptionExpires() const;
    QString subscriptionLastUpdate() const;
    // flashOff and flashOn are among the few catalogue texts written in English.
    QString flashOff() const;
    QString flashOn() const;
    QString trayProxy() const;
    QString trayShowWindow() const;
    QString trayQuit() const;
    // trayConfigLine and trayNodeLine end with the full-width colon U+FF1A and carry no value of
    // their own.
    QString trayConfigLine() const;
    QString trayNodeLine() const;
    // trayProxyOnTip and trayProxyOffTip begin with the application name as fixed text; appName is
    // not inserted at run time.
    QString trayProxyOnTip() const;
    QString trayProxyOffTip() const;
    QString keepInTray() const;
    QString startAtLogin() const;
    QString proxyOnAtStart() const;
    // import is not a reserved word in C++, so this getter keeps the key's name unchanged.
    QString import() const;
    // modeConfig's catalogue text ends with a '>' sign, unlike modeGlobal and modeRule.
    QString modeConfig() const;
    QString modeGlobal() const;
    QString modeRule() const;
    QString nodeAdd() const;
    QString nodeListInfo() const;
    QString nodeSearchHint() const;
    QString nodeSortListed() const;
    QString nodeSortName() const;
    QString nodeSortLatency() const;
    QString nodeTestAll() const;
    QString nodeTesting() const;
    QString nodesEmpty() const;
    QString pickQRCodeImage() const;
    QString pickYamlFile() const;
    // portHintText states the range 1-65535 as text only; nothing here checks a port number.
    QString portHintText() const;
    QString post() const;
    // The three titles join a Chinese heading to the words proxy-groups, proxy-providers and rules
    // with the full-width vertical bar U+FF5C.
    QString proxyGroupTitle() const;
    QString proxyProviderTitle() const;
    QString proxyRuleTitle() const;
    // proxySelecter keeps its spelling; the key, the property and the getter must all use the same
    // one.
    QString proxySelecter() const;
    QString refresh() const;
    QString refreshFailure() const;
    QString refreshSuccess() const;
    QString refreshing() const;
    QString scanToAdd() const;
    QString allowLanDevices() const;
    QString usingConfigDelTips() const;
    QString connections() const;
    // connectionsFilterHint separates its items with the ideographic comma U+3001.
    QString connectionsFilterHint() const;
    QString connectionsCloseAll() const;
    QString connectionsEmpty() const;
    QString connectionsCloseFailed() const;
    // The last key of the catalogue's literal list; a new key needs an entry in MessageLookup, a
    // Q_PROPERTY, a getter here and its definition in s.cpp.
    QString coreNotRunning() const;

private:
    // Private so that only load() makes an S, which it does with new and hands to the owning
    // unique_ptr.
    S() = default;
};
