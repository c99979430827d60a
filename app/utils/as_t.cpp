/*
 * Helpers behind asT's lenient conversions: a strict decimal integer parser that returns nothing
 * on bad input or overflow, a real-number parser that also accepts NaN and Infinity spellings and
 * throws when the text is unreadable, and a warning that logs a failed conversion together with
 * the current stack trace.
 */
#include "utils/as_t.h"

#include "utils/stack_trace.h"

#include <QDebug>

#include <cmath>

namespace AsTDetail {

std::optional<qlonglong> parseInteger(const QString &text) {
    const QString trimmed = text.trimmed();
    // Plain decimal only: no base prefixes, no digit groups.
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        const QChar c = trimmed.at(i);
        // A sign counts only in the first position and only when more follows, so "+12" passes but
        // "-" alone is rejected.
        const bool sign = i == 0 && (c == u'+' || c == u'-') && trimmed.size() > 1;
        if (!sign && !(c >= u'0' && c <= u'9'))
            return std::nullopt;
    }
    bool ok = false;
    // A decimal string that is well-formed but too large, such as twenty nines, makes ok false and
    // yields nothing.
    const qlonglong number = trimmed.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return number;
}

double parseReal(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed == u"NaN")
        return std::nan("");
    if (trimmed == u"Infinity" || trimmed == u"+Infinity")
        return HUGE_VAL;
    if (trimmed == u"-Infinity")
        return -HUGE_VAL;
    bool ok = false;
    const double number = trimmed.toDouble(&ok);
    if (!ok)
        throw std::invalid_argument("not a real number: \"" + text.toStdString() + "\"");
    return number;
}

void logFailure(const char *typeName, const QString &error) {
    qWarning().noquote() << "asT<" + QString::fromLatin1(typeName) + ">" << error;
    qWarning().noquote() << StackTrace::current();
}

} // namespace AsTDetail
