// wirecheck-cli as a test runs it: a process with its arguments, its exit status and what it
// wrote, and its JSON lines read back.
#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QStringList>

namespace WirecheckPeers {

struct CliRun {
    int ExitCode = -1;   // -1 when it crashed or did not end within the wait
    QByteArray Out;
    QByteArray Err;   // empty when the errors were forwarded
};

enum class CliErrors { Captured, Forwarded };

// Runs wirecheck-cli to its end, killed past waitMs. Forwarded errors go to the test's own
// error output, for peers whose diagnostics matter more than the program's messages.
inline CliRun RunCli(const QStringList& args, int waitMs = 60000, CliErrors errors = CliErrors::Captured)
{
    QProcess p;
    if (errors == CliErrors::Forwarded)
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(WIRECHECK_BINARY_DIR "/tools/cli/wirecheck-cli"), args);
    CliRun r;
    if (!p.waitForFinished(waitMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = p.readAllStandardOutput();
    if (errors == CliErrors::Captured)
        r.Err = p.readAllStandardError();
    return r;
}

// Each non-empty line of the output as a JSON object.
inline QList<QJsonObject> JsonLines(const QByteArray& out)
{
    QList<QJsonObject> lines;
    for (const QByteArray& l : out.split('\n'))
        if (!l.trimmed().isEmpty())
            lines << QJsonDocument::fromJson(l).object();
    return lines;
}

}   // namespace WirecheckPeers
