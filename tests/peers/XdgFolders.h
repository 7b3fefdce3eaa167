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

// For a program the test starts.
inline void UseXdgFolders(QProcessEnvironment& env, const QString& config, const QString& data)
{
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
}

}   // namespace WirecheckPeers
