#pragma once

#include <QMimeData>
#include <QString>

// Plain text offered as a part of a string shared with the widget it was
// selected in, so that offering a selection costs nothing whatever its
// length: the part is cut out only when someone asks for it, or when the
// widget is about to change its string in place and lets go of it.
class SharedTextMimeData final : public QMimeData
{
    Q_OBJECT
    Q_DISABLE_COPY(SharedTextMimeData)

public:
    SharedTextMimeData(const QString &text, qsizetype from, qsizetype length);

    // Keeps a copy of its own of the part if it still shares the text: the
    // widget calls this before it changes the text in place, which would
    // otherwise copy all of it.
    void letGoOf(const QString &text);

    QStringList formats() const override;

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override;

private:
    QString m_text;
    qsizetype m_from;
    qsizetype m_length;
};
