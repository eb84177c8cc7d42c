#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

// The folder of one capture, under the user's cache folder, held by a lock
// file beside it for as long as this object lives; destroying it removes
// the folder and the lock. The first one made in a run removes the folders
// of captures whose program has ended without removing them (a crash),
// never one whose lock is held by a program still running.
class CaptureFolder final
{
public:
    CaptureFolder();
    ~CaptureFolder();
    CaptureFolder(const CaptureFolder &) = delete;
    CaptureFolder &operator=(const CaptureFolder &) = delete;

    // Whether the folder exists and is ours.
    bool isValid() const { return m_valid; }
    QString path() const { return m_path; }
    QString filePath(const QString &name) const;

    // Where every capture folder is made.
    static QString root();

private:
    static void removeLeftovers(const QString &root);

    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    bool m_valid = false;
};
