/*
 * Keeps the log views' switches and encodings in a JSON file, as one object for each view's object
 * name. The constructor reads the file, applies it to the named views and only then listens for
 * their changes. A change starts a zero-length timer, whose timeout gathers the state of the views
 * and writes the whole file. A fault met while reading is kept for the life of the store: it stops
 * saving, so the unreadable file is not overwritten, and is reported in the text logs.
 */
#include "ViewSettingsStore.h"

#include "AnsiText.h"
#include "EncodingMenu.h"
#include "JsonFile.h"
#include "LogView.h"

#include <QAction>
#include <QDir>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

namespace {

const QString kEncodingKey = QStringLiteral("编码");

// A switch the page has disabled for good is not the user's to remember.
QList<QAction *> switchesOf(const LogView &view)
{
    QList<QAction *> switches;
    for (QAction *action : view.actions()) {
        // The action's text is also its key in the file, so renaming a switch loses its saved
        // value.
        if (action->isCheckable() && action->isEnabled() && ViewSettingsStore::switchTexts().contains(action->text()))
            switches.append(action);
    }
    return switches;
}

} // namespace

ViewSettingsStore &ViewSettingsStore::attach(QWidget &window)
{
    // The window is the store's parent and deletes it; the caller must not.
    return *new ViewSettingsStore(window);
}

QString ViewSettingsStore::path()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation))
        .filePath(QStringLiteral("views.json"));
}

const QStringList &ViewSettingsStore::switchTexts()
{
    static const QStringList texts = {QStringLiteral("显示时间"),       QStringLiteral("显示来源"),
                                      QStringLiteral("自动换行"),       QStringLiteral("字节间加空格"),
                                      QStringLiteral("显示发送的数据"), QStringLiteral("显示连接事件")};
    return texts;
}

ViewSettingsStore::ViewSettingsStore(QWidget &window) : QObject(&window), m_writeTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("ViewSettingsStore"));
    m_writeTimer->setSingleShot(true);
    // Zero fires on the next pass of the event loop, so several switches toggled in one handler
    // make a single write.
    m_writeTimer->setInterval(0);
    connect(m_writeTimer, &QTimer::timeout, this, &ViewSettingsStore::write);
    read();
    const QList<LogView *> views = window.findChildren<LogView *>();
    for (LogView *view : views) {
        // Without an object name a view has no key in the file, so it is neither restored nor
        // saved.
        if (view->objectName().isEmpty())
            continue;
        m_views.append(view);
        apply(*view, m_read.value(view->objectName()).toObject());
    }
    for (LogView *view : views) {
        if (!view->objectName().isEmpty())
            follow(*view);
    }
    if (m_fault.isEmpty())
        return;
    const QString line = QStringLiteral("视图设置文件无法读取，已保留原样，本次不保存视图设置：%1（%2）")
                             .arg(QDir::toNativeSeparators(path()), m_fault);
    for (LogView *view : views) {
        if (view->document().presentation() == LogDocument::Presentation::Text)
            view->appendLine(AnsiOfText(line));
    }
}

void ViewSettingsStore::read()
{
    const QJsonDocument document = ReadJsonFile(path(), &m_fault);
    // A null document without a fault passes as having no settings; a valid document that is an
    // array is a fault.
    if (m_fault.isEmpty() && !document.isNull() && !document.isObject())
        m_fault = QStringLiteral("不是 JSON 对象");
    // For anything but an object this is empty, and the views then keep the settings they were
    // built with.
    m_read = document.object();
}

void ViewSettingsStore::apply(LogView &view, const QJsonObject &settings)
{
    // Setting a switch emits toggled just as a click does; the flag keeps restored values from
    // being written back. The former value is put back at the end, so a nested call would not lift
    // it early.
    const bool applying = std::exchange(m_applying, true);
    for (QAction *action : switchesOf(view)) {
        const QJsonValue on = settings.value(action->text());
        // A missing key or a value of another type leaves the switch as it is.
        if (on.isBool())
            action->setChecked(on.toBool());
    }
    const QJsonValue encoding = settings.value(kEncodingKey);
    if (encoding.isString())
        view.setEncoding(EncodingNamed(encoding.toString()));
    m_applying = applying;
}

void ViewSettingsStore::follow(LogView &view)
{
    const auto changed = [this] {
        if (!m_applying && m_fault.isEmpty())
            m_writeTimer->start();
    };
    for (QAction *action : switchesOf(view))
        connect(action, &QAction::toggled, this, changed);
    connect(view.encodingMenu(), &EncodingMenu::encodingChanged, this, changed);
}

QJsonObject ViewSettingsStore::settingsOf(const LogView &view) const
{
    QJsonObject settings;
    for (const QAction *action : switchesOf(view))
        settings.insert(action->text(), action->isChecked());
    settings.insert(kEncodingKey, NameOfEncoding(view.encoding()));
    return settings;
}

void ViewSettingsStore::write()
{
    // Views this window no longer has keep what the file said of them.
    QJsonObject all = m_read;
    for (const LogView *view : std::as_const(m_views)) {
        if (view)
            all.insert(view->objectName(), settingsOf(*view));
    }
    // Replaced only after a successful write, so a failed one leaves the last known file contents
    // as the base for the next.
    if (WriteJsonFile(path(), QJsonDocument(all)))
        m_read = all;
}
