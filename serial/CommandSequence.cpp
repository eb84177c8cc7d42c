/*
 * Sends a list of commands one at a time, each after the answer to the one before. sendNext()
 * hands over a command and starts the time limit; received() feeds the matcher and then goes on to
 * sendNext() or to end(), which the time limit also calls. m_next is one past the command being
 * waited for, so 0 doubles as idle.
 */
#include "CommandSequence.h"

#include <QTimer>

#include <utility>

namespace {
QString answerName(const AtAnswer &answer)
{
    return QString::fromLatin1(answer.line);
}
} // namespace

CommandSequence::CommandSequence(Send send, QObject *parent)
    : QObject(parent), m_send(std::move(send)), m_timeLimit(new QTimer(this))
{
    m_timeLimit->setSingleShot(true);
    connect(m_timeLimit, &QTimer::timeout, this, [this] {
        const Command &command = m_commands.at(m_next - 1);
        const qint64 elapsed = m_clock.elapsed();
        emit timedOut(m_next - 1, command.text, elapsed);
        end(false, QStringLiteral("已停止：“%1”在 %2 ms 内没有应答").arg(command.text).arg(m_timeLimitMs));
    });
}

CommandSequence::~CommandSequence() = default;

void CommandSequence::start(const QList<Command> &commands)
{
    if (isRunning())
        stop(QStringLiteral("已停止"));
    m_commands = commands;
    if (m_commands.isEmpty()) {
        emit finished(false, QStringLiteral("没有可发送的命令"));
        return;
    }
    sendNext();
}

void CommandSequence::sendNext()
{
    if (m_next >= m_commands.size()) {
        end(true, QStringLiteral("已完成：共 %1 条命令").arg(m_commands.size()));
        return;
    }
    const Command &command = m_commands.at(m_next++);
    // Bytes the matcher kept after the last answer are dropped here, so that they cannot end this
    // command's answer.
    m_matcher.reset();
    m_clock.start();
    if (!m_send(command.bytes)) {
        end(false, QStringLiteral("已停止：“%1”未能发出").arg(command.text));
        return;
    }
    emit commandSent(m_next - 1, command.text);
    m_timeLimit->start(m_timeLimitMs);
}

void CommandSequence::received(const QByteArray &bytes)
{
    if (!isRunning())
        return;
    const std::optional<AtAnswer> answer = m_matcher.feed(bytes);
    if (!answer)
        return;
    const qint64 elapsed = m_clock.elapsed();
    m_timeLimit->stop();
    const int index = m_next - 1;
    // Copied, because end() clears m_commands while the text is still needed for the reason.
    const QString text = m_commands.at(index).text;
    emit answered(index, text, *answer, elapsed);
    if (answer->failed())
        end(false, QStringLiteral("已停止：“%1”返回 %2").arg(text, answerName(*answer)));
    else
        sendNext();
}

void CommandSequence::stop(const QString &reason)
{
    if (isRunning())
        end(false, reason);
}

void CommandSequence::end(bool completed, const QString &reason)
{
    m_timeLimit->stop();
    // Made idle before the signal, so a slot on finished() sees isRunning() as false.
    m_next = 0;
    m_commands.clear();
    emit finished(completed, reason);
}
