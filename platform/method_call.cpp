/*
 * Decides by type id whether a QVariant may cross a channel, recursing through lists, maps and
 * hashes so that every nested value must pass too.
 */
#include "platform/method_call.h"

#include <algorithm>

bool isChannelValue(const QVariant &value) {
    switch (value.typeId()) {
    // An invalid QVariant counts as null and passes.
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QStringList:
        return true;
    case QMetaType::QVariantList: {
        const QVariantList list = value.toList();
        // all_of is true on an empty container, so an empty list passes; over maps and hashes it
        // checks the values only.
        return std::all_of(list.begin(), list.end(), isChannelValue);
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        return std::all_of(map.begin(), map.end(), isChannelValue);
    }
    case QMetaType::QVariantHash: {
        const QVariantHash hash = value.toHash();
        return std::all_of(hash.begin(), hash.end(), isChannelValue);
    }
    default:
        return false;
    }
}
