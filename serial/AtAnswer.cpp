#include "AtAnswer.h"

namespace {
// The lines of a standard answer's end, as V.250 and 27.007 give them.
bool isNumbered(const QByteArray &line, const QByteArray &prefix)
{
    if (!line.startsWith(prefix))
        return false;
    const QByteArray code = line.mid(prefix.size()).trimmed();
    // The code is a number in numeric mode and words in verbose mode.
    return !code.isEmpty();
}
} // namespace

void AtAnswerMatcher::reset()
{
    m_partial.clear();
    m_lines.clear();
}

std::optional<AtAnswer::Kind> AtAnswerMatcher::kindOf(const QByteArray &line) const
{
    const QByteArray trimmed = line.trimmed();
    if (trimmed == "OK")
        return AtAnswer::Kind::Ok;
    if (trimmed == "ERROR")
        return AtAnswer::Kind::Error;
    if (isNumbered(trimmed, "+CME ERROR:"))
        return AtAnswer::Kind::CmeError;
    if (isNumbered(trimmed, "+CMS ERROR:"))
        return AtAnswer::Kind::CmsError;
    if (!m_pattern.pattern().isEmpty() && m_pattern.isValid()
        && m_pattern.match(QString::fromLatin1(trimmed)).hasMatch())
        return AtAnswer::Kind::Pattern;
    return std::nullopt;
}

std::optional<AtAnswer> AtAnswerMatcher::feed(const QByteArray &bytes)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '\r' && bytes[i] != '\n')
            continue;
        m_partial.append(bytes.constData() + start, i - start);
        start = i + 1;
        // CR LF, and the empty lines around a verbose answer, end nothing.
        if (m_partial.trimmed().isEmpty()) {
            m_partial.clear();
            continue;
        }
        const QByteArray line = std::exchange(m_partial, QByteArray());
        if (const std::optional<AtAnswer::Kind> kind = kindOf(line)) {
            AtAnswer answer{*kind, line.trimmed(), std::exchange(m_lines, {})};
            m_partial = bytes.mid(i + 1);
            return answer;
        }
        m_lines.append(line.trimmed());
    }
    m_partial.append(bytes.constData() + start, bytes.size() - start);
    return std::nullopt;
}
