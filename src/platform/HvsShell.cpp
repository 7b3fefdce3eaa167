/*
 * Hands an address to the installed opener if there is one, otherwise parses it as user input and
 * passes valid results to the desktop.
 */
#include "HvsShell.h"

#include <QDesktopServices>
#include <QUrl>

namespace Shell {
namespace {
std::function<bool(const QString&)> opener;
}

bool OpenUrl(const QString& url)
{
    if (opener)
        return opener(url);
    const QUrl target = QUrl::fromUserInput(url);
    return target.isValid() && QDesktopServices::openUrl(target);
}

void SetOpener(std::function<bool(const QString&)> newOpener) { opener = std::move(newOpener); }

}   // namespace Shell
