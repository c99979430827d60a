#include "pages/log/log_tail.h"

#include <QFile>

#include <sys/stat.h>

namespace {
QString decodedLine(QByteArrayView bytes) {
    return QString::fromUtf8(bytes.data(), bytes.size());
}
} // namespace

void LogTail::reset() {
    m_inode = 0;
    m_offset = 0;
    m_anchor.clear();
    m_partial.clear();
    m_partialShown = false;
}

LogTail::Step LogTail::advance() {
    Step step;
    QFile file(m_path);
    struct stat info {};
    if (!file.open(QIODevice::ReadOnly) || ::fstat(file.handle(), &info) != 0) {
        // Nothing to show: the file is gone (deleted at start-up, or being rotated).
        step.restarted = true;
        step.failed = true;
        reset();
        return step;
    }
    const qint64 size = qint64(info.st_size);
    const auto anchorHolds = [&] {
        if (m_anchor.isEmpty())
            return true;
        return file.seek(m_offset - m_anchor.size()) && file.read(m_anchor.size()) == m_anchor;
    };
    if (quint64(info.st_ino) != m_inode || size < m_offset || !anchorHolds()) {
        // Another file under the same name, or this one cut or written anew: from the start.
        reset();
        m_inode = quint64(info.st_ino);
        step.restarted = true;
    } else if (size == m_offset) {
        return step; // nothing new
    }
    step.replacesLast = m_partialShown && !step.restarted;

    // Where the bytes in `data` start in the file: the unfinished line is read again with them.
    qint64 from = m_offset;
    bool skipToLineStart = false;
    if (size - from > kMaxReadBytes) {
        from = size - kMaxReadBytes;
        skipToLineStart = true;
        step.restarted = true;
        step.replacesLast = false;
        m_partial.clear();
    }
    QByteArray data = m_partial;
    qint64 base = from - m_partial.size();
    if (size > from) {
        if (!file.seek(from)) {
            step.failed = true;
            return step;
        }
        data += file.read(size - from);
    }
    qsizetype begin = 0;
    if (skipToLineStart) {
        // The text before the first line end is the tail of a line that was skipped.
        const qsizetype newline = data.indexOf('\n');
        begin = newline < 0 ? data.size() : newline + 1;
    }

    // Whole lines end at LF, CR or CRLF; a CR at the very end waits for a possible LF.
    const QByteArrayView view(data);
    qsizetype consumed = begin;
    for (qsizetype i = begin; i < data.size(); ++i) {
        const char c = data[i];
        if (c != '\n' && c != '\r')
            continue;
        if (c == '\r' && i + 1 == data.size())
            break;
        const QByteArrayView line = view.sliced(consumed, i - consumed);
        if (!line.isValidUtf8()) {
            step.failed = true;
            break;
        }
        step.lines << decodedLine(line);
        if (c == '\r' && data[i + 1] == '\n')
            ++i;
        consumed = i + 1;
    }
    if (step.failed) {
        // Stop before the malformed line; the next step reads it again.
        m_offset = base + consumed;
        m_partial.clear();
        m_partialShown = false;
    } else {
        m_offset = base + data.size();
        m_partial = data.mid(consumed);
        // A line without an end that grows past the read limit is shown cut there.
        if (m_partial.size() > kMaxReadBytes) {
            if (QByteArrayView(m_partial).isValidUtf8())
                step.lines << decodedLine(m_partial);
            m_partial.clear();
        }
        QByteArrayView unfinished(m_partial);
        if (unfinished.endsWith('\r'))
            unfinished.chop(1);
        m_partialShown = !unfinished.isEmpty() && unfinished.isValidUtf8();
        if (m_partialShown)
            step.lines << decodedLine(unfinished);
    }
    const qint64 anchorSize = std::min(kAnchorBytes, m_offset);
    m_anchor = file.seek(m_offset - anchorSize) ? file.read(anchorSize) : QByteArray();
    return step;
}
