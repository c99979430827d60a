#pragma once

#include "platform/method_call.h"

#include <QPointer>

#include <functional>
#include <memory>

class BinaryMessenger;

/// The reply handle a method-call handler receives. Copies share one reply, which is answered
/// exactly once, now or later, from any thread; further answers are ignored with a warning.
/// When the last copy goes away unanswered, the caller gets an error reply "no-reply", so a
/// forgotten reply never leaves the caller waiting forever.
class MethodResult {
  public:
    using Deliver = std::function<void(MethodReply)>;

    /// deliver runs in the messenger's thread, in a later event-loop step than the answer.
    MethodResult(QPointer<BinaryMessenger> messenger, QString description, Deliver deliver);

    void success(const QVariant &value = {}) const;
    void error(const QString &code, const QString &message = {},
               const QVariant &details = {}) const;
    void notImplemented() const;

    bool isAnswered() const;

  private:
    struct Core;
    void answer(MethodReply reply) const;

    std::shared_ptr<Core> m_core;
};
