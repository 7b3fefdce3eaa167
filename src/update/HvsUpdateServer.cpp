/*
 * Works out which update server address and login apply, and stores a per-user login. Loading
 * looks at the user's values and the machine-wide ones, unseals the user's password, describes any
 * unusable login in Problem, and only then fills in the defaults for an unconfigured build. One
 * TReg serves both places, so each read and each file name depends on the root selected just
 * before it.
 */
#include "HvsUpdateServer.h"

#include "HvsProtect.h"
#include "uReg.h"

namespace {
const QString kServer = QStringLiteral("AutomaticUpdate\\Server");
// Only ever paired with the reserved default address, which no server answers: it lets an
// unconfigured build initialise its update dialog and check quietly instead of complaining.
const QString kUnconfigured = QStringLiteral("unconfigured");
}   // namespace

QString DefaultControlFileURL()
{
    return QStringLiteral("https://update.halvard.example/wirecheck/WIRECHECK_MBRTU001.wcu");
}

TUpdateServerSettings LoadUpdateServerSettings(const QString& registryPath)
{
    TReg reg;
    reg.Path = registryPath;
    TUpdateServerSettings s;
    s.ControlFileURL = reg.ReadUserOrMachineString(kServer, QStringLiteral("URL"), QString());
    s.UserID = reg.ReadUserOrMachineString(kServer, QStringLiteral("UserID"), QString());
    reg.SetRoot(rHKEY_CURRENT_USER);
    // Taken while the user root is selected, because FileName is asked again after the root
    // changes.
    const QString userFile = reg.FileName();
    const bool userURL = !reg.ReadString(kServer, QStringLiteral("URL"), QString()).isEmpty();
    const QString sealed = reg.ReadString(kServer, QStringLiteral("PW"), QString());
    // Only a stored value that fails to unseal counts as unreadable; having none is normal.
    const bool unreadable = !sealed.isEmpty() && !Protect::UnprotectText(sealed, s.Password);
    if (sealed.isEmpty() || unreadable || s.Password.isEmpty()) {
        reg.SetRoot(rHKEY_LOCAL_MACHINE);
        // The machine-wide value is used as written, without unsealing, and replaces whatever
        // s.Password held. Problem is still set below when the user's value was unreadable.
        s.Password = reg.ReadString(kServer, QStringLiteral("PW"), QString());
    }
    if (unreadable) {
        s.Problem = QStringLiteral(
                        "The update server password stored for this user in %1 (AutomaticUpdate\\Server\\PW) "
                        "cannot be read: the key that sealed it (secret.key in the data folder) was "
                        "replaced or damaged. The automatic update check is skipped until that value is "
                        "deleted there, with this user's own UserID and URL beside it, so that the "
                        "installation's login is used.")
                        .arg(userFile);
    } else if (!s.ControlFileURL.isEmpty() && (s.UserID.isEmpty() || s.Password.isEmpty())) {
        // Selects the place the address came from, so the message names the file the operator has
        // to edit.
        reg.SetRoot(userURL ? rHKEY_CURRENT_USER : rHKEY_LOCAL_MACHINE);
        s.Problem = QStringLiteral("The update server address is set in %1 (AutomaticUpdate\\Server\\URL) without a "
                                   "user ID and password for it. The automatic update check is skipped until "
                                   "AutomaticUpdate\\Server\\UserID and PW are set there as well.")
                        .arg(reg.FileName());
    }
    // Must follow the checks above: with the default address already filled in, an unconfigured
    // build would be reported as lacking a login.
    if (s.ControlFileURL.isEmpty()) {
        s.ControlFileURL = DefaultControlFileURL();
        // Each half is filled only when empty, so a stored user ID or password is kept.
        if (s.UserID.isEmpty())
            s.UserID = kUnconfigured;
        if (s.Password.isEmpty())
            s.Password = kUnconfigured;
    }
    return s;
}

void StoreUserUpdateServerLogin(const QString& registryPath, const QString& userID, const QString& password)
{
    TReg reg;
    reg.Path = registryPath;
    reg.SetRoot(rHKEY_CURRENT_USER);
    reg.WriteString(kServer, QStringLiteral("UserID"), userID);
    // Sealed because LoadUpdateServerSettings unseals the per-user password. The address is not
    // written, so the one already in force stays.
    reg.WriteString(kServer, QStringLiteral("PW"), Protect::ProtectText(password));
}
