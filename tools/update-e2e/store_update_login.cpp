// Stores the update server's address and login in the per-user settings the way the console reads
// them: address and user as text, the password sealed with the user's own key.
//   store-update-login URL USER PASSWORD
#include "HvsUpdateServer.h"
#include "uReg.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The same names as the console, so the sealing key is the one it uses.
    QCoreApplication::setOrganizationName(QStringLiteral("HALVARD"));
    QCoreApplication::setApplicationName(QStringLiteral("WRCHK"));
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fputs("usage: store-update-login URL USER PASSWORD\n", stderr);
        return 2;
    }
    const QString path = QStringLiteral("SOFTWARE\\HALVARD\\WRCHK\\WIRECHK");
    TReg reg;
    reg.Path = path;
    reg.SetRoot(rHKEY_CURRENT_USER);
    reg.WriteString(QStringLiteral("AutomaticUpdate\\Server"), QStringLiteral("URL"), args[1]);
    StoreUserUpdateServerLogin(path, args[2], args[3]);
    const TUpdateServerSettings back = LoadUpdateServerSettings(path);
    if (back.ControlFileURL != args[1] || back.UserID != args[2] || back.Password != args[3]) {
        std::fputs("the stored login does not read back\n", stderr);
        return 1;
    }
    return 0;
}
