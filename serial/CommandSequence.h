#pragma once

#include "AtAnswer.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QTimer;

/* AT commands sent one after another, each once the one before has been
   answered: a command ends with its answer (AtAnswerMatcher) or with its
   time limit, and the sequence stops at the first ERROR, +CME ERROR,
   +CMS ERROR or time limit, and says why. A single command is a sequence
   of one. */
class CommandSequence final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(CommandSequence)

public:
    struct Command
    {
        QString text; // as the user knows it
        QByteArray bytes; // as sent, its line end included
    };
    // Hands a command's bytes to the port: whether it took them.
    using Send = std::function<bool(const QByteArray &bytes)>;

    static constexpr int DefaultTimeLimitMs = 5000;

    explicit CommandSequence(Send send, QObject *parent = nullptr);
    ~CommandSequence() override;

    void setTimeLimit(int ms) { m_timeLimitMs = ms; }
    int timeLimit() const { return m_timeLimitMs; }
    void setPattern(const QRegularExpression &pattern) { m_matcher.setPattern(pattern); }

    // Starts sending commands; one running is stopped first.
    void start(const QList<Command> &commands);
    // Bytes from the port, read for the running command's answer.
    void received(const QByteArray &bytes);
    // Stops a running sequence with reason.
    void stop(const QString &reason);
    bool isRunning() const { return m_next > 0; }

signals:
    void commandSent(int index, const QString &text);
    // elapsedMs: from sending the command to the end of its answer.
    void answered(int index, const QString &text, const AtAnswer &answer, qint64 elapsedMs);
    void timedOut(int index, const QString &text, qint64 elapsedMs);
    // completed: every command answered without an error.
    void finished(bool completed, const QString &reason);

private:
    void sendNext();
    void end(bool completed, const QString &reason);

    Send m_send;
    AtAnswerMatcher m_matcher;
    QTimer *m_timeLimit;
    QElapsedTimer m_clock;
    QList<Command> m_commands;
    // The index after the command waiting for its answer; 0 while idle.
    int m_next = 0;
    int m_timeLimitMs = DefaultTimeLimitMs;
};
