#pragma once

#include <QByteArray>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>

// What tshark's "follow,tls,raw" shows of stream: the bytes from the end it
// names as its first node ("Node 0: address:port"), and those from the
// other end (its lines indented).
struct Followed
{
    bool ran = false;
    QString firstNode;
    QByteArray fromFirst;
    QByteArray fromSecond;
    QByteArray errors;
};

inline Followed followTls(const QString &tshark, const QString &path, int stream)
{
    Followed followed;
    QProcess process;
    // No profile of the user's, which could add settings or warnings of
    // its own: the file alone must say how to decrypt it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), QFileInfo(path).absolutePath());
    process.setProcessEnvironment(environment);
    process.start(tshark,
                  {QStringLiteral("-r"), path, QStringLiteral("-q"), QStringLiteral("-z"),
                   QStringLiteral("follow,tls,raw,%1").arg(stream)});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        followed.errors = process.readAllStandardError();
        return followed;
    }
    followed.ran = true;
    QString said = QString::fromLocal8Bit(process.readAllStandardError());
    // Said of the user it runs as, whatever the file.
    said.remove(QRegularExpression(QStringLiteral("^Running as user .*dangerous\\.\n?")));
    followed.errors = said.trimmed().toLocal8Bit();
    bool inside = false;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        if (line.startsWith("====")) {
            inside = false;
            continue;
        }
        if (line.startsWith("Node 0:")) {
            followed.firstNode = QString::fromLatin1(line.mid(7).trimmed());
            continue;
        }
        if (line.startsWith("Node 1:")) {
            inside = true;
            continue;
        }
        if (!inside || line.trimmed().isEmpty())
            continue;
        if (line.startsWith('\t'))
            followed.fromSecond += QByteArray::fromHex(line.trimmed());
        else
            followed.fromFirst += QByteArray::fromHex(line.trimmed());
    }
    return followed;
}
