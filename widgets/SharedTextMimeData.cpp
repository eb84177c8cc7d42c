/*
 * Serves a range of an implicitly shared string as plain text, cut out on request.
 */
#include "SharedTextMimeData.h"

namespace {

QString plainText()
{
    return QStringLiteral("text/plain");
}

} // namespace

SharedTextMimeData::SharedTextMimeData(const QString &text, qsizetype from, qsizetype length)
    : m_text(text), m_from(from), m_length(length)
{
}

void SharedTextMimeData::letGoOf(const QString &text)
{
    if (!m_text.isSharedWith(text))
        return;
    // Building from pointer and length copies deeply, which drops the share in the whole text; the
    // copy begins at the part, so the offset becomes 0.
    m_text = QString(m_text.constData() + m_from, m_length);
    m_from = 0;
}

QStringList SharedTextMimeData::formats() const
{
    return {plainText()};
}

QVariant SharedTextMimeData::retrieveData(const QString &mimeType, QMetaType type) const
{
    if (mimeType != plainText())
        return QMimeData::retrieveData(mimeType, type);
    return m_text.mid(m_from, m_length);
}
