#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

// The folder of one capture, under the user's cache folder, held by a lock
// file beside it for as long as this object lives; destroying it removes
// the folder and the lock. The first one made in a run removes the folders
// of captures whose program has ended without removing them (a crash),
// never one whose lock is held by a program still running.
// removeAllNow() removes every folder still held, for a program that ends
// at once without destroying what holds them.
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
    // Removes the folders and locks of every capture folder alive, for a
    // program about to end at once without running its destructors.
    static void removeAllNow();

private:
    static void removeLeftovers(const QString &root);
    void remove();

    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    bool m_valid = false;
};
