// The per-user folders a program finds through the XDG variables, pointed at a scratch folder:
// settings under <root>/config, the data folder under <root>/data.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

namespace WirecheckPeers {

// For this process; call before anything reads the settings or the folders.
inline void UseXdgFolders(const QString& root)
{
    QDir(root).mkpath(QStringLiteral("config"));
    QDir(root).mkpath(QStringLiteral("data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/data")));
}

// The environment of a program the test starts: the system's, with these settings and data
// folders and the offscreen platform; an empty home leaves HOME as it is.
inline QProcessEnvironment ProgramEnvironment(const QString& config, const QString& data, const QString& home = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!home.isEmpty())
        env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

}   // namespace WirecheckPeers
