/*
 * Gives a method-call handler a reply handle whose copies share one Core. The first answer from
 * any copy claims the reply, and Core posts it to the messenger's thread, where deliver runs. If
 * no copy answers, Core's destructor sends an error reply instead, so each call ends in one
 * delivered reply or a logged loss.
 */
#include "platform/method_result.h"

#include "platform/binary_messenger.h"

#include <QMetaObject>

#include <atomic>

struct MethodResult::Core {
    QPointer<BinaryMessenger> messenger;
    QString description;
    Deliver deliver;
    std::atomic<bool> answered{false};

    void answer(MethodReply reply) {
        // exchange makes the claim atomic: of two threads answering at once, only the one that
        // reads false goes on.
        if (answered.exchange(true)) {
            qWarning("Reply to %s answered twice; the second answer is ignored",
                     qUtf8Printable(description));
            return;
        }
        // Queued even when answered at once, so the caller never resumes inside the handler.
        BinaryMessenger *target = messenger.data();
        // A null messenger or a failed post loses the reply; answered stays set, so the reply is
        // not tried again.
        if (target == nullptr ||
            !QMetaObject::invokeMethod(
                target, [deliver = deliver, reply = std::move(reply)] { deliver(reply); },
                Qt::QueuedConnection)) {
            qWarning("Reply to %s is lost: its messenger is gone", qUtf8Printable(description));
        }
    }

    // Runs when the last MethodResult copy goes away; the reply it sends is queued like any other.
    ~Core() {
        if (!answered.load()) {
            MethodReply reply;
            reply.kind = MethodReply::Kind::Error;
            reply.code = QStringLiteral("no-reply");
            reply.message =
                QStringLiteral("the handler of %1 finished without replying").arg(description);
            answer(std::move(reply));
        }
    }
};

MethodResult::MethodResult(QPointer<BinaryMessenger> messenger, QString description,
                           Deliver deliver)
    : m_core(std::make_shared<Core>()) {
    m_core->messenger = std::move(messenger);
    m_core->description = std::move(description);
    m_core->deliver = std::move(deliver);
}

void MethodResult::success(const QVariant &value) const {
    // A value that cannot travel becomes an "unsupported-value" error, so the caller still gets an
    // answer.
    if (!isChannelValue(value)) {
        error(QStringLiteral("unsupported-value"),
              QStringLiteral("a value of type %1 cannot travel over a channel")
                  .arg(QString::fromLatin1(value.typeName())));
        return;
    }
    MethodReply reply;
    reply.value = value;
    answer(std::move(reply));
}

void MethodResult::error(const QString &code, const QString &message,
                         const QVariant &details) const {
    MethodReply reply;
    reply.kind = MethodReply::Kind::Error;
    reply.code = code;
    reply.message = message;
    // Details that cannot travel do not stop the error itself; a default QVariant passes as null.
    if (isChannelValue(details)) {
        reply.details = details;
    } else {
        qWarning("Error details of type %s cannot travel over a channel; dropped",
                 details.typeName());
    }
    answer(std::move(reply));
}

void MethodResult::notImplemented() const {
    MethodReply reply;
    reply.kind = MethodReply::Kind::NotImplemented;
    answer(std::move(reply));
}

// True once an answer is claimed, even if its delivery was lost.
bool MethodResult::isAnswered() const {
    return m_core->answered.load();
}

void MethodResult::answer(MethodReply reply) const {
    m_core->answer(std::move(reply));
}
