#pragma once

#include <QByteArray>
#include <QList>
#include <QRegularExpression>

#include <optional>

// How a modem's answer to an AT command ended.
struct AtAnswer
{
    enum class Kind : quint8 {
        Ok,
        Error,
        CmeError, // +CME ERROR: n (the equipment's error)
        CmsError, // +CMS ERROR: n (the message service's error)
        Pattern // a line matching the user's pattern
    };
    Kind kind = Kind::Ok;
    // The line that ended the answer, without its line end.
    QByteArray line;
    // The lines before it since the command went: its echo, its
    // information and any unsolicited result codes.
    QList<QByteArray> before;

    // Whether the command failed: ERROR, +CME ERROR or +CMS ERROR.
    bool failed() const { return kind == Kind::Error || kind == Kind::CmeError || kind == Kind::CmsError; }
};

/* Reads a modem's output line by line (ended by CR, LF or both) and says
   when a line ends the answer: OK, ERROR, +CME ERROR: n, +CMS ERROR: n,
   or a line that the user's pattern matches (read as Latin-1, one byte
   a character). Any other line (the command's echo, an information line
   such as +CSQ: 20,99, or an unsolicited result code such as RING) goes
   on waiting. A line may come in pieces over several chunks. */
class AtAnswerMatcher final
{
public:
    // An invalid or empty pattern matches nothing.
    void setPattern(const QRegularExpression &pattern) { m_pattern = pattern; }
    // Forgets a line begun, and the lines read, for the next command.
    void reset();
    // The answer that bytes end, if they end one; bytes after its line
    // are kept for the next answer.
    std::optional<AtAnswer> feed(const QByteArray &bytes);

    // The kind of answer line is, if it ends an answer.
    std::optional<AtAnswer::Kind> kindOf(const QByteArray &line) const;

private:
    QRegularExpression m_pattern;
    QByteArray m_partial;
    QList<QByteArray> m_lines;
};
