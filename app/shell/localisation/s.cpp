/*
 * Owns the process-wide accessor S and answers each text request. load() turns a QLocale into a
 * canonical name, registers a catalogue for it when one exists, records that name as the message
 * locale and replaces the accessor; current() hands the accessor out and throws before the first
 * load(). Every getter funnels its key into text(), which takes the built-in catalogue's text as
 * the default and asks the composite lookup for the text in the message locale. Nothing is cached
 * in S, so each read runs the whole lookup.
 */
#include "shell/localisation/s.h"

#include "shell/localisation/composite_message_lookup.h"
#include "shell/localisation/locale_names.h"
#include "shell/localisation/message_lookup.h"
#include "shell/localisation/messages_all.h"

#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

std::unique_ptr<S> &currentAccessor() {
    // The static unique_ptr owns the accessor for the rest of the run and starts out empty, which
    // is what hasCurrent() and current() test.
    static std::unique_ptr<S> accessor;
    return accessor;
}

} // namespace

S &S::current() {
    S *accessor = currentAccessor().get();
    // An early read therefore ends in an exception at its call site rather than in empty texts.
    if (!accessor)
        throw std::logic_error("No instance of S was loaded: load the localisation delegate "
                               "before reading texts");
    return *accessor;
}

bool S::hasCurrent() {
    return currentAccessor() != nullptr;
}

S &S::load(const QLocale &locale) {
    // For QLocale("en_US"), fromLocale gives "en_US", canonicalized keeps it, and
    // initializeMessages tries "en_US", then "en_US" again, and settles on "en".
    const QString name = LocaleNames::canonicalized(LocaleNames::fromLocale(locale));
    // A locale without a catalogue still gets an accessor; its texts fall back to the defaults.
    initializeMessages(name);
    // The message locale is the full canonical name, not the catalogue name initializeMessages
    // settled on: for "en_US" it stays "en_US".
    CompositeMessageLookup::setDefaultLocale(name);
    auto &accessor = currentAccessor();
    // Someone may still hold the previous accessor during this turn of the event loop.
    if (accessor)
        accessor.release()->deleteLater();
    // release() gives up ownership before the deferred delete, so reset() finds the pointer empty
    // and does not destroy the old accessor at once; references from an earlier current() stay
    // usable until the event loop runs the deletion.
    accessor.reset(new S);
    return *accessor;
}

QString S::text(const QString &key) const {
    // The built-in default of every text is the text of the built-in catalogue.
    const QString builtIn = MessageLookup::instance().lookup(key).value_or(QString());
    const CompositeMessageLookup *lookup = CompositeMessageLookup::instance();
    // When instance() returns null the built-in text is the whole answer, and an unknown key then
    // yields an empty string.
    if (!lookup)
        return builtIn;
    QString localeName = CompositeMessageLookup::defaultLocale();
    // An empty message locale falls back to the system locale's name, such as "de_DE", and that
    // name is what lookupMessage receives.
    if (localeName.isEmpty())
        localeName = QLocale::system().name();
    return lookup->lookupMessage(key, localeName, builtIn);
}

// Every getter below is the same one-line call of text() with its own key; the key must match a
// MessageLookup key letter for letter, since a key missing there has an empty built-in default.
QString S::appName() const {
    return text(u"appName"_s);
}

QString S::cancel() const {
    return text(u"cancel"_s);
}

QString S::clashCompatible() const {
    return text(u"clashCompatible"_s);
}

QString S::configDelTips() const {
    return text(u"configDelTips"_s);
}

QString S::configExchange() const {
    return text(u"configExchange"_s);
}

QString S::configIncorrect() const {
    return text(u"configIncorrect"_s);
}

QString S::configName() const {
    return text(u"configName"_s);
}

QString S::configNameHint() const {
    return text(u"configNameHint"_s);
}

QString S::configNameRequired() const {
    return text(u"configNameRequired"_s);
}

QString S::configUrlHint() const {
    return text(u"configUrlHint"_s);
}

QString S::configUrlRequired() const {
    return text(u"configUrlRequired"_s);
}

// The method cannot be named delete, a C++ keyword, but the key and the QML property keep the name
// "delete".
QString S::deleteText() const {
    return text(u"delete"_s);
}

QString S::deleteGroupTip() const {
    return text(u"deleteGroupTip"_s);
}

QString S::deleteNodeTip() const {
    return text(u"deleteNodeTip"_s);
}

QString S::edit() const {
    return text(u"edit"_s);
}

QString S::autoUpdate() const {
    return text(u"autoUpdate"_s);
}

QString S::autoUpdateFollow() const {
    return text(u"autoUpdateFollow"_s);
}

QString S::autoUpdateHours() const {
    return text(u"autoUpdateHours"_s);
}

QString S::autoUpdateOff() const {
    return text(u"autoUpdateOff"_s);
}

QString S::subscriptionExpired() const {
    return text(u"subscriptionExpired"_s);
}

QString S::subscriptionExpires() const {
    return text(u"subscriptionExpires"_s);
}

QString S::subscriptionLastUpdate() const {
    return text(u"subscriptionLastUpdate"_s);
}

QString S::flashOff() const {
    return text(u"flashOff"_s);
}

QString S::flashOn() const {
    return text(u"flashOn"_s);
}

QString S::trayProxy() const {
    return text(u"trayProxy"_s);
}

QString S::trayShowWindow() const {
    return text(u"trayShowWindow"_s);
}

QString S::trayQuit() const {
    return text(u"trayQuit"_s);
}

QString S::trayConfigLine() const {
    return text(u"trayConfigLine"_s);
}

QString S::trayNodeLine() const {
    return text(u"trayNodeLine"_s);
}

QString S::trayProxyOnTip() const {
    return text(u"trayProxyOnTip"_s);
}

QString S::trayProxyOffTip() const {
    return text(u"trayProxyOffTip"_s);
}

QString S::keepInTray() const {
    return text(u"keepInTray"_s);
}

QString S::startAtLogin() const {
    return text(u"startAtLogin"_s);
}

QString S::proxyOnAtStart() const {
    return text(u"proxyOnAtStart"_s);
}

// import is not a reserved word in C++, so this getter keeps the key's own name.
QString S::import() const {
    return text(u"import"_s);
}

QString S::modeConfig() const {
    return text(u"modeConfig"_s);
}

QString S::modeGlobal() const {
    return text(u"modeGlobal"_s);
}

QString S::modeRule() const {
    return text(u"modeRule"_s);
}

QString S::nodeAdd() const {
    return text(u"nodeAdd"_s);
}

QString S::nodeListInfo() const {
    return text(u"nodeListInfo"_s);
}

QString S::nodeSearchHint() const {
    return text(u"nodeSearchHint"_s);
}

QString S::nodeSortListed() const {
    return text(u"nodeSortListed"_s);
}

QString S::nodeSortName() const {
    return text(u"nodeSortName"_s);
}

QString S::nodeSortLatency() const {
    return text(u"nodeSortLatency"_s);
}

QString S::nodeTestAll() const {
    return text(u"nodeTestAll"_s);
}

QString S::nodeTesting() const {
    return text(u"nodeTesting"_s);
}

QString S::nodesEmpty() const {
    return text(u"nodesEmpty"_s);
}

// The QR-code picker installed by Startup reads this title through current() each time it opens,
// not once at start-up.
QString S::pickQRCodeImage() const {
    return text(u"pickQRCodeImage"_s);
}

QString S::pickYamlFile() const {
    return text(u"pickYamlFile"_s);
}

QString S::portHintText() const {
    return text(u"portHintText"_s);
}

QString S::post() const {
    return text(u"post"_s);
}

QString S::proxyGroupTitle() const {
    return text(u"proxyGroupTitle"_s);
}

QString S::proxyProviderTitle() const {
    return text(u"proxyProviderTitle"_s);
}

QString S::proxyRuleTitle() const {
    return text(u"proxyRuleTitle"_s);
}

QString S::proxySelecter() const {
    return text(u"proxySelecter"_s);
}

QString S::refresh() const {
    return text(u"refresh"_s);
}

QString S::refreshFailure() const {
    return text(u"refreshFailure"_s);
}

QString S::refreshSuccess() const {
    return text(u"refreshSuccess"_s);
}

QString S::refreshing() const {
    return text(u"refreshing"_s);
}

QString S::scanToAdd() const {
    return text(u"scanToAdd"_s);
}

QString S::allowLanDevices() const {
    return text(u"allowLanDevices"_s);
}

QString S::usingConfigDelTips() const {
    return text(u"usingConfigDelTips"_s);
}

QString S::connections() const {
    return text(u"connections"_s);
}

QString S::connectionsFilterHint() const {
    return text(u"connectionsFilterHint"_s);
}

QString S::connectionsCloseAll() const {
    return text(u"connectionsCloseAll"_s);
}

QString S::connectionsEmpty() const {
    return text(u"connectionsEmpty"_s);
}

QString S::connectionsCloseFailed() const {
    return text(u"connectionsCloseFailed"_s);
}

// Like every getter here, this returns a fresh result of text() on each call, so a later load()
// for another locale can change what later calls return.
QString S::coreNotRunning() const {
    return text(u"coreNotRunning"_s);
}
