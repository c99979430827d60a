/*
 * Converts yaml-cpp nodes into plain Qt values by recursive descent. The public toMap and
 * convertNode each start with an empty ancestor list, and the private overloads pass that list
 * down. Each mapping or sequence is pushed before its children are visited and popped afterwards,
 * so an alias that leads back into an enclosing node throws instead of recursing forever. Scalars
 * go to convertScalar: an explicit core-schema tag picks a single resolver, otherwise null, bool,
 * integer and real are tried in turn, and the original text is kept when nothing matches.
 */
#include "utils/yaml_map_converter.h"

#include "utils/plain_value.h"

#include <QRegularExpression>
#include <QString>

#include <cmath>
#include <stdexcept>

#include <yaml-cpp/yaml.h>

namespace {

// These are matched against a scalar's Tag(); one of them picks a single resolver in
// convertScalar, and any other tag falls back to plain resolution.
const QString tagStr = QStringLiteral("tag:yaml.org,2002:str");
const QString tagNull = QStringLiteral("tag:yaml.org,2002:null");
const QString tagBool = QStringLiteral("tag:yaml.org,2002:bool");
const QString tagInt = QStringLiteral("tag:yaml.org,2002:int");
const QString tagFloat = QStringLiteral("tag:yaml.org,2002:float");

std::optional<QVariant> asNull(const QString &text) {
    // Only these five spellings and the empty text are null; "nULL" fails every resolver and ends
    // up as text.
    if (text.isEmpty() || text == u"~" || text == u"null" || text == u"Null" || text == u"NULL")
        return QVariant();
    return std::nullopt;
}

std::optional<QVariant> asBool(const QString &text) {
    if (text == u"true" || text == u"True" || text == u"TRUE")
        return QVariant(true);
    if (text == u"false" || text == u"False" || text == u"FALSE")
        return QVariant(false);
    return std::nullopt;
}

std::optional<QVariant> asInt(const QString &text) {
    static const QRegularExpression decimal(QStringLiteral("^[-+]?[0-9]+$"));
    static const QRegularExpression octal(QStringLiteral("^0o[0-7]+$"));
    static const QRegularExpression hex(QStringLiteral("^0x[0-9a-fA-F]+$"));
    bool ok = false;
    qlonglong number = 0;
    // Octal needs the "0o" prefix, so "017" matches the decimal pattern and gives 17; "0x1F" has
    // "0x" stripped by mid(2) and gives 31 in base 16.
    if (decimal.match(text).hasMatch())
        number = text.toLongLong(&ok, 10);
    else if (octal.match(text).hasMatch())
        number = text.mid(2).toLongLong(&ok, 8);
    else if (hex.match(text).hasMatch())
        number = text.mid(2).toLongLong(&ok, 16);
    // ok also stays false when no pattern matched at all, so the patterns are checked again to
    // tell overflow apart from non-integer text, which returns nullopt so asFloat can try it.
    if (!ok) {
        // Integer-shaped but beyond 64 bits (a long numeric password, an id): keep every digit.
        if (decimal.match(text).hasMatch() || octal.match(text).hasMatch() ||
            hex.match(text).hasMatch())
            return QVariant(text);
        return std::nullopt;
    }
    return QVariant(number);
}

std::optional<QVariant> asFloat(const QString &text) {
    static const QRegularExpression real(
        QStringLiteral("^[-+]?(\\.[0-9]+|[0-9]+(\\.[0-9]*)?)([eE][-+]?[0-9]+)?$"));
    static const QRegularExpression infinity(QStringLiteral("^([-+]?)\\.(inf|Inf|INF)$"));
    static const QRegularExpression nan(QStringLiteral("^\\.(nan|NaN|NAN)$"));
    // ".5", "1." and "1e3" all match here; an integer-looking "42" matches too, but resolvePlain
    // has already taken it as an integer.
    if (real.match(text).hasMatch()) {
        bool ok = false;
        const double number = text.toDouble(&ok);
        if (ok)
            return QVariant(number);
    }
    if (const auto match = infinity.match(text); match.hasMatch())
        return QVariant(match.captured(1) == u"-" ? -HUGE_VAL : HUGE_VAL);
    if (nan.match(text).hasMatch())
        return QVariant(std::nan(""));
    return std::nullopt;
}

// A plain scalar: null, truth value, integer, real, in this order, else a text.
std::optional<QVariant> resolvePlain(const QString &text) {
    // The order decides the type: "42" must be tried as an integer before a real so it becomes
    // qlonglong 42 and not double 42.0.
    for (const auto resolve : {asNull, asBool, asInt, asFloat}) {
        if (auto value = resolve(text))
            return value;
    }
    return std::nullopt;
}

// An alias may point at a node that contains it; converting that would never end.
void enterNode(const YAML::Node &node, std::vector<YAML::Node> &ancestors) {
    for (const YAML::Node &ancestor : ancestors) {
        // is() compares node identity, not content, and ancestors are popped on leaving, so the
        // same anchor used by two siblings passes; only a node inside its own subtree throws.
        if (ancestor.is(node))
            throw std::invalid_argument("a YAML alias refers to a node that contains it");
    }
    ancestors.push_back(node);
}

} // namespace

PlainMap YamlMapConverter::toMap(const YAML::Node &mapping) {
    std::vector<YAML::Node> ancestors;
    return toMap(mapping, ancestors);
}

QVariant YamlMapConverter::convertNode(const YAML::Node &node) {
    std::vector<YAML::Node> ancestors;
    return convertNode(node, ancestors);
}

PlainMap YamlMapConverter::toMap(const YAML::Node &mapping, std::vector<YAML::Node> &ancestors) {
    if (!mapping.IsMap())
        throw std::invalid_argument("expected a YAML mapping");
    enterNode(mapping, ancestors);
    PlainMap result;
    for (const auto &pair : mapping) {
        // Keys go through the same ancestor check, so a key that aliases an enclosing mapping also
        // throws.
        const QString key = PlainValue::textForm(convertNode(pair.first, ancestors));
        result.insert(key, convertNode(pair.second, ancestors));
    }
    // If a child throws, this pop is skipped; that affects only the current call, because each
    // public entry builds a fresh list.
    ancestors.pop_back();
    return result;
}

QVariant YamlMapConverter::convertNode(const YAML::Node &node, std::vector<YAML::Node> &ancestors) {
    switch (node.Type()) {
    case YAML::NodeType::Map:
        return QVariant::fromValue(toMap(node, ancestors));
    case YAML::NodeType::Sequence: {
        enterNode(node, ancestors);
        QVariantList list;
        list.reserve(qsizetype(node.size()));
        for (const auto &element : node)
            list.append(convertNode(element, ancestors));
        ancestors.pop_back();
        return list;
    }
    case YAML::NodeType::Scalar:
        return convertScalar(node);
    case YAML::NodeType::Null:
    // Both give an invalid QVariant, the same absent value that asNull returns.
    case YAML::NodeType::Undefined:
        return {};
    }
    // Reached only for an enum value outside the listed cases.
    return {};
}

QVariant YamlMapConverter::convertScalar(const YAML::Node &scalar) {
    const QString text = QString::fromStdString(scalar.Scalar());
    const QString tag = QString::fromStdString(scalar.Tag());
    // "!" marks quoted and block scalars: they are texts whatever they look like.
    if (tag == u"!" || tag == tagStr)
        return text;
    // A custom tag such as "!foo" goes to plain resolution.
    std::optional<QVariant> resolved;
    if (tag == tagNull)
        resolved = asNull(text);
    else if (tag == tagBool)
        resolved = asBool(text);
    else if (tag == tagInt)
        resolved = asInt(text);
    else if (tag == tagFloat)
        resolved = asFloat(text);
    else
        resolved = resolvePlain(text);
    // A tagged value its resolver rejects, e.g. "!!int abc", keeps its text.
    return resolved.value_or(QVariant(text));
}
