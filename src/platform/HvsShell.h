// Opening an address with the program the desktop has registered for it (a web address opens in
// the default browser). Tests put an opener in place so that no browser starts.
#pragma once

#include <QString>

#include <functional>

namespace Shell {

// Opens the address; the desktop's answer, which callers may ignore.
bool OpenUrl(const QString& url);

// Replaces the desktop (QDesktopServices) with opener; an empty function puts the desktop back.
void SetOpener(std::function<bool(const QString&)> opener);

}   // namespace Shell
