/*
 * Provides a temporary resource folder for tests. Its proxy-helper script appends each argument
 * vector as one line of bracketed arguments to helper-calls, which calls() reads back. The folder
 * is removed with the object.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

/// A resource folder whose proxy-helper only records its argument vectors.
class FakeHelperFolder {
public:
    FakeHelperFolder() {
        QFile helper(path() + "/proxy-helper");
        helper.open(QIODevice::WriteOnly);
        // printf repeats '[%s]' once per argument, so "-mode off" is recorded as [-mode][off]; the
        // echo then ends the line.
        helper.write("#!/bin/sh\nprintf '[%s]' \"$@\" >> \"$(dirname -- \"$0\")/helper-calls\"\n"
                     "echo >> \"$(dirname -- \"$0\")/helper-calls\"\n");
        helper.setPermissions(helper.permissions() | QFileDevice::ExeOwner);
        QFile check(path() + "/helper.sh");
        check.open(QIODevice::WriteOnly);
        check.write("#!/bin/sh\necho 'root admin'\n");
    }
    QString path() const { return m_dir.path(); }
    QStringList calls() const {
        QFile file(path() + "/helper-calls");
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir m_dir;
};
