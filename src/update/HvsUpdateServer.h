// Where the update server is and how to log in: installation settings, not part of the program.
// The installation writes them machine-wide (section "AutomaticUpdate\Server" below the console's
// key: "URL", "UserID", "PW"); a per-user value overrides each. A per-user "PW" is protected text
// (HvsProtect.h); the machine-wide one is the installation's own value as written.
#pragma once

#include <QString>

struct TUpdateServerSettings {
    QString ControlFileURL;
    QString UserID;
    QString Password;
    // Empty, or what is wrong with the stored login, where, and how to mend it, in one sentence
    // for the operator: a per-user password that cannot be unsealed (its key replaced or damaged),
    // or a configured address without a user ID or password. Never holds a secret.
    QString Problem;
};

// The address an unconfigured build uses: on a reserved domain, so its check fails quietly.
QString DefaultControlFileURL();

TUpdateServerSettings LoadUpdateServerSettings(const QString& registryPath);
// Keeps a per-user login (the password protected) that overrides the installation's.
void StoreUserUpdateServerLogin(const QString& registryPath, const QString& userID, const QString& password);
