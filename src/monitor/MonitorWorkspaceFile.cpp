// Reading a workspace file: bounded, never blocking, and every entry checked before a window opens.
#include "MonitorWorkspace.h"

#include "HvsFolders.h"

#include <QJsonArray>
#include <QJsonDocument>

// The size test runs before the parser so that an oversized buffer costs no parsing. Since json is
// assigned only at the end, a refused file leaves the caller's object as it was.
bool ParseWorkspaceBytes(const QByteArray& bytes, QJsonObject& json, QString& why)
{
    if (bytes.size() > MaxWorkspaceBytes) {
        why = QStringLiteral("The file is too large for a workspace.");
        return false;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        why =
            QStringLiteral("The file is no JSON workspace (%1 at byte %2).").arg(error.errorString()).arg(error.offset);
        return false;
    }
    json = doc.object();
    return true;
}

bool ReadWorkspaceDefinitions(const QJsonObject& json, QList<TPollDefinition>& definitions, QString& why)
{
    if (json.value("format").toString() != QLatin1String("wirecheck-workspace")) {
        why = QStringLiteral("This is no Wirecheck workspace.");
        return false;
    }
    // A version that is missing, not a number or not whole reads as 0 and is refused with the ones
    // below 1. With WorkspaceFormatVersion at 1, only 1 passes.
    if (json.value("version").toInt(0) < 1 || json.value("version").toInt(0) > WorkspaceFormatVersion) {
        why = QStringLiteral("The workspace's version %1 is not known to this program.")
                  .arg(json.value("version").toVariant().toString());
        return false;
    }
    // A missing or non-array "monitors" becomes an empty array, so such a workspace is accepted
    // with no definitions.
    const QJsonArray monitors = json.value("monitors").toArray();
    if (monitors.size() > MaxWorkspaceMonitors) {
        why = QStringLiteral("The workspace holds more than %1 monitors.").arg(MaxWorkspaceMonitors);
        return false;
    }
    QList<TPollDefinition> out;
    for (int i = 0; i < monitors.size(); ++i) {
        TPollDefinition d;
        QString entryWhy;
        if (!TPollDefinition::FromJson(monitors[i].toObject().value("definition").toObject(), d, entryWhy)) {
            why = QStringLiteral("Monitor %1 of the workspace: %2").arg(i + 1).arg(entryWhy);
            return false;
        }
        out << d;
    }
    // The caller's list is replaced only once every entry has been read: if the third of five
    // fails, the first two are dropped with out.
    definitions = std::move(out);
    return true;
}

bool ReadWorkspaceFile(const QString& fileName, QJsonObject& json, QString& why, bool& missing)
{
    // A FIFO, a device or a huge file is refused from its open descriptor, never read whole.
    QByteArray bytes;
    // Parsing is reached only when the read succeeded, so why holds the reason of whichever step
    // failed first.
    return Folders::ReadSmallRegularFile(fileName, MaxWorkspaceBytes, bytes, why, &missing) &&
           ParseWorkspaceBytes(bytes, json, why);
}
