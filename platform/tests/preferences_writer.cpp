// Writes into a preferences file from a process of its own, for the store's tests:
//   preferences_writer FILE NAME COUNT
// sets the keys NAME-0 ... NAME-(COUNT-1) and appends each of them to the list "shared".
#include "platform/preferences_store.h"

#include <cstdio>

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fputs("usage: preferences_writer FILE NAME COUNT\n", stderr);
        return 2;
    }
    PreferencesStore store(QString::fromLocal8Bit(argv[1]));
    const QString name = QString::fromLocal8Bit(argv[2]);
    const int count = QByteArray(argv[3]).toInt();
    for (int i = 0; i < count; ++i) {
        const QString key = name + u'-' + QString::number(i);
        PreferencesStore::Result result = store.setString(key, QString::number(i));
        if (result.ok()) {
            result = store.updateStringList(QStringLiteral("shared"), [&](QStringList list) {
                list.append(key);
                return list;
            });
        }
        if (!result.ok()) {
            std::fprintf(stderr, "%s\n", qUtf8Printable(result.error));
            return 1;
        }
    }
    return 0;
}
