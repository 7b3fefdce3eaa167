// Support for the window-side suites: a scratch profile (settings and data folder of this process
// only), values put into and read from the real store, and the real main window shown offscreen.
#pragma once

#include "HvsDialogs.h"
#include "HvsFolders.h"
#include "Serial.h"

#include <QCoreApplication>
#include <QDir>
#include <QFocusEvent>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace windowfixture {

// Set before main(), so that no settings object has read the real profile.
inline QString& ProfileRoot()
{
    static QString root;
    return root;
}
inline const bool ProfileReady = [] {
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/wc-window-XXXXXX"));
    ProfileRoot() = dir.path();
    QDir(dir.path()).mkpath(QStringLiteral("config"));
    QDir(dir.path()).mkpath(QStringLiteral("data"));
    QDir(dir.path()).mkpath(QStringLiteral("documents"));
    qputenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (dir.path() + QStringLiteral("/data")).toUtf8());
    return true;
}();

// The folder the system reports as the user's Documents folder (xdg-user-dirs), whether or not
// it exists; by default a scratch folder that does.
inline void SetDocumentsFolder(const QString& path = QString())
{
    (void)ProfileReady;
    QFile file(ProfileRoot() + QStringLiteral("/config/user-dirs.dirs"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write("XDG_DOCUMENTS_DIR=\"" +
                   (path.isEmpty() ? ProfileRoot() + QStringLiteral("/documents") : path).toUtf8() + "\"\n");
}
inline const bool DocumentsReady = [] {
    SetDocumentsFolder();
    return true;
}();

// The names the program gives itself (they choose the data folder).
inline void NameApplication()
{
    (void)ProfileReady;
    (void)DocumentsReady;
    QCoreApplication::setOrganizationName(QStringLiteral("HALVARD"));
    QCoreApplication::setApplicationName(QStringLiteral("WRCHK"));
}

inline QString SettingsFile()
{
    TReg reg;
    reg.Path = RegistryPath;
    return reg.FileName();
}

// Settings and log files gone: the next window starts as on a new account.
inline void ClearProfile()
{
    QSettings settings(SettingsFile(), QSettings::IniFormat);
    settings.clear();
    settings.sync();
    const QString data = Folders::DataFolder();
    for (const QString& name : QDir(data).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(data + QLatin1Char('/') + name);
}

inline void Store(const QString& name, const QString& value, const QString& section = SetupSection)
{
    TReg reg;
    reg.Path = RegistryPath;
    reg.WriteString(section, name, value);
}

// The stored text, or "<none>" when the value is absent.
inline QString Stored(const QString& name, const QString& section = SetupSection)
{
    TReg reg;
    reg.Path = RegistryPath;
    return reg.ReadString(section, name, QStringLiteral("<none>"));
}

inline QStringList StoredNames(const QString& section = SetupSection)
{
    QSettings settings(SettingsFile(), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("WIRECHK/") + section);
    return settings.childKeys();
}

inline QString LogFilePath() { return Folders::DataFolder() + QLatin1Char('/') + LogFileName; }

// The real window, shown (so its show handling ran) and with every question answered by the test.
inline std::unique_ptr<TSerialSetup> OpenWindow()
{
    NameApplication();
    Dialogs::SetMessageAnswerer([](const Dialogs::Message&) { return int(Dialogs::mrOk); });
    Dialogs::SetModalAnswerer([](QDialog*) { return int(Dialogs::mrCancel); });
    auto w = std::make_unique<TSerialSetup>();
    w->show();
    QCoreApplication::processEvents();
    return w;
}

// Closing runs the close handling: end lines, log and settings saved.
inline void CloseWindow(std::unique_ptr<TSerialSetup>& w)
{
    w->close();
    w.reset();
}

// The focus leaves the field for another control, which runs its on-exit handler.
inline void Leave(QWidget* field)
{
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(field, &out);
}

// Plain text of the log view: one line per paragraph, TAB items as TAB.
inline QStringList LogParagraphs(const TSerialSetup& w)
{
    QStringList out;
    for (const TLogItem& item : w.CommunicationLog->Items()) {
        if (item.ParaStart || out.isEmpty())
            out.append(QString());
        if (item.StyleNo == rvsTab)
            out.last() += QLatin1Char('\t');
        else if (item.IsText())
            out.last() += item.Text;
    }
    return out;
}

}   // namespace windowfixture
