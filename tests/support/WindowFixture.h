#pragma once

#include "AddressHistory.h"
#include "MainWindow.h"
#include "ViewSettingsStore.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <memory>

// A control of the window, found by its object name as anyone driving the
// window from outside finds it. A missing one ends the program: every later
// step would fail less clearly.
template<typename T>
T *control(const QWidget &window, const char *name)
{
    auto *found = window.findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}

// The program's main window, opened for one test function at a time.
class WindowFixture
{
public:
    // Makes the window and shows it; false when it never became exposed.
    // Its log views and the client page's addresses start as at a first
    // start, whatever an earlier test switched or typed.
    bool openWindow()
    {
        QFile::remove(ViewSettingsStore::path());
        QFile::remove(AddressHistory::path());
        m_window = CreateMainWindow();
        m_window->show();
        return QTest::qWaitForWindowExposed(m_window.get());
    }
    void closeWindow()
    {
        if (m_window)
            m_window->close();
        m_window.reset();
    }
    QWidget *window() const { return m_window.get(); }

    template<typename T>
    T *control(const char *name) const
    {
        return ::control<T>(*m_window, name);
    }

    // As a person would: the client page's address and port typed, then 连接 clicked.
    void connectClientPage(quint16 port, const QString &address = QStringLiteral("127.0.0.1")) const
    {
        control<QLineEdit>("EdtRemoteAddress")->setText(address);
        control<QLineEdit>("EdtRemotePort")->setText(QString::number(port));
        control<QPushButton>("BtnSend")->click();
    }

private:
    std::unique_ptr<QWidget> m_window;
};
