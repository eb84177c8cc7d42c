#include "SendTarget.h"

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
