#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

/// Follows a log file that grows: each step reads only what was written since the last one.
/// It starts over when the file was replaced, truncated or rewritten, and never reads more
/// than the newest kMaxReadBytes in one step. A plain value with blocking file I/O: a step is
/// meant to run off the window's thread, with the tail moved there and back.
class LogTail {
public:
    /// The most one step reads; older unread text is skipped (from the next line start).
    static constexpr qint64 kMaxReadBytes = 1024 * 1024;

    /// What one step found.
    struct Step {
        /// The lines shown so far no longer belong to the file: replace them.
        bool restarted = false;
        /// The last line shown was an unfinished one; `lines` starts with its whole text.
        bool replacesLast = false;
        /// New lines in file order; the last may be unfinished (no line end yet).
        QStringList lines;
        /// The file could not be opened, or a line is not valid UTF-8 (the step stops before it
        /// and the next one tries again from there).
        bool failed = false;
    };

    LogTail() = default;
    explicit LogTail(QString path) : m_path(std::move(path)) {}

    const QString &path() const { return m_path; }
    Step advance();

private:
    /// How many bytes before the read position are compared at each step, to notice a file
    /// that was written anew from the start.
    static constexpr qint64 kAnchorBytes = 64;

    void reset();

    QString m_path;
    quint64 m_inode = 0;
    /// Everything before it has been read (the unfinished line included).
    qint64 m_offset = 0;
    QByteArray m_anchor;
    /// The unfinished last line, kept until its line end arrives.
    QByteArray m_partial;
    bool m_partialShown = false;
};
