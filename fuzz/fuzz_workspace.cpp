// The workspace loader on hostile files: the bytes as JSON, then every monitor definition in
// it. Nothing may crash, and what is accepted must keep the loader's promises.
#include "MonitorWorkspace.h"

#include <QJsonArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QJsonObject json;
    QString why;
    if (!ParseWorkspaceBytes(bytes, json, why)) {
        Check(!why.isEmpty());
        return 0;
    }
    QList<TPollDefinition> definitions;
    if (!ReadWorkspaceDefinitions(json, definitions, why)) {
        Check(!why.isEmpty());
        return 0;
    }
    Check(definitions.size() == json.value("monitors").toArray().size());
    Check(definitions.size() <= MaxWorkspaceMonitors);
    for (const TPollDefinition& d : definitions) {
        Check(d.Check().isEmpty());
        Check(d.Link.Host.trimmed().size() <= MaxHostNameLength);
        // A definition accepted writes out as JSON that reads back to the same definition.
        TPollDefinition again;
        QString againWhy;
        Check(TPollDefinition::FromJson(d.ToJson(), again, againWhy));
        Check(again.ToJson() == d.ToJson());
        (void)d.Title();
    }
    return 0;
}
