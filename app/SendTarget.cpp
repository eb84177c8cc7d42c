#include "SendTarget.h"

#include "AnsiText.h"
#include "Capture.h"

void SendTarget::setLog(Capture &log)
{
    m_log = &log;
    connect(&log, &Capture::caughtUp, this, &SendTarget::logCaughtUp);
}

bool SendTarget::logBehind() const
{
    return m_log && m_log->isBehind();
}

void SendTarget::noteInLog(const QString &line)
{
    if (Capture *log = noteLog())
        log->append(AnsiOfText(line), Capture::Kind::TextNote);
}
