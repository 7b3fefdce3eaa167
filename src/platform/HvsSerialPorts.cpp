/*
 * Lists serial ports, finds names for them that survive replugging, and explains why a port may
 * not be opened. SerialDeviceNode resolves a name to its real device node, and StableSerialName
 * searches the by-id folder for a link to the same node; the list and the display text build on
 * these. SerialAccessProblem starts from the same node and compares the groups of the session with
 * those of the account to choose its advice. The folder is one setting for the whole process, kept
 * without a lock.
 */
#include "HvsSerialPorts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Returned by reference, so the setter and the getter share one string; while it is empty,
// SerialByIdFolder gives the default path.
QString& ByIdFolder()
{
    static QString folder;
    return folder;
}

QString GroupName(gid_t gid)
{
    // The result points to storage that a later lookup may overwrite, so the name is copied at
    // once. A group without an entry is shown by its number.
    if (const group* g = ::getgrgid(gid))
        return QString::fromLocal8Bit(g->gr_name);
    return QString::number(gid);
}

QString UserName(uid_t uid)
{
    if (const passwd* p = ::getpwuid(uid))
        return QString::fromLocal8Bit(p->pw_name);
    return QString::number(uid);
}

// The groups this process runs with now.
bool SessionHasGroup(gid_t gid)
{
    // Tested apart because getgroups need not include the effective group.
    if (::getegid() == gid)
        return true;
    // With size 0 the call only tells how many groups there are.
    const int n = ::getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    const int got = ::getgroups(n, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// The groups the user database gives this user; they take effect at the next login.
bool AccountHasGroup(gid_t gid)
{
    const passwd* p = ::getpwuid(::geteuid());
    if (!p)
        return false;
    // Copied before the group lookups below, which may reuse the storage p points to.
    const QByteArray name(p->pw_name);
    const gid_t primary = p->pw_gid;
    if (primary == gid)
        return true;
    int n = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    // When 64 entries are too few, the call fails and sets n to the number needed, say 70, so the
    // second call has room. On success n is the number found, which bounds the search below.
    if (::getgrouplist(name.constData(), primary, groups.data(), &n) < 0) {
        groups.resize(std::size_t(n));
        if (::getgrouplist(name.constData(), primary, groups.data(), &n) < 0)
            return false;
    }
    return std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

}   // namespace

void SetSerialByIdFolder(const QString& folder) { ByIdFolder() = folder; }

QString SerialByIdFolder() { return ByIdFolder().isEmpty() ? QStringLiteral("/dev/serial/by-id") : ByIdFolder(); }

QString SerialDeviceNode(const QString& name)
{
    if (name.isEmpty())
        return {};
    // Follows links to the end and gives "" when nothing is there, which the callers take as not
    // present.
    return QFileInfo(name).canonicalFilePath();
}

QString StableSerialName(const QString& name)
{
    const QString node = SerialDeviceNode(name);
    if (node.isEmpty())
        return {};
    const QString folder = SerialByIdFolder();
    // A name already taken from the folder stays as it is.
    if (QFileInfo(name).absolutePath() == QDir(folder).absolutePath())
        return name;
    const QDir dir(folder);
    // QDir::System brings in links to device nodes, which are no regular files. Sorting by name
    // makes the choice repeatable when several links lead to one node.
    const QStringList entries = dir.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : entries) {
        const QString path = dir.filePath(entry);
        if (QFileInfo(path).canonicalFilePath() == node)
            return path;
    }
    return {};
}

QString SerialDeviceText(const QString& name)
{
    const QString node = SerialDeviceNode(name);
    if (node.isEmpty())
        return name + QStringLiteral(" (not present)");
    const QString stable = StableSerialName(name);
    const QString shown = stable.isEmpty() ? name : stable;
    // A link to /dev/ttyUSB0 is shown as the link's path followed by "(/dev/ttyUSB0)"; a node
    // without a link is shown once, with no brackets.
    return shown == node ? shown : QStringLiteral("%1 (%2)").arg(shown, node);
}

QList<THvsSystemPort> SystemSerialPorts()
{
    QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    // Compared as text, so /dev/ttyUSB10 comes before /dev/ttyUSB2.
    std::sort(infos.begin(), infos.end(), [](const QSerialPortInfo& a, const QSerialPortInfo& b) {
        return a.systemLocation() < b.systemLocation();
    });
    QList<THvsSystemPort> out;
    for (const QSerialPortInfo& info : infos) {
        THvsSystemPort port;
        port.Node = info.systemLocation();
        port.StableName = StableSerialName(port.Node);
        port.Description = info.description();
        port.Manufacturer = info.manufacturer();
        port.SerialNumber = info.serialNumber();
        out.append(port);
    }
    return out;
}

QString SerialAccessProblem(const QString& name)
{
    const QString node = SerialDeviceNode(name);
    if (node.isEmpty())
        return {};
    const QByteArray path = QFile::encodeName(node);
    // Only a refusal for lack of rights is explained; success and other errors, such as a device
    // that has just gone, give "".
    if (::access(path.constData(), R_OK | W_OK) == 0 || errno != EACCES)
        return {};
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return {};

    const QString head = QStringLiteral("Permission denied on %1: ").arg(node);
    const QString group = GroupName(st.st_gid);
    // Both bits are needed: mode 0660 passes, 0640 does not.
    const bool groupMayUse = (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP);
    // The group "root" is no group to join; a serial device normally belongs to "dialout".
    const bool usefulGroup = st.st_gid != 0;
    if (groupMayUse && usefulGroup) {
        // Groups are fixed at login, so an account that has the group in a session that lacks it
        // needs only a new login, not another usermod.
        if (AccountHasGroup(st.st_gid) && !SessionHasGroup(st.st_gid))
            return head + QStringLiteral("your user is in the group '%1', but this session started before; "
                                         "log out and in again.")
                              .arg(group);
        return head + QStringLiteral("add your user to the group '%1' (sudo usermod -aG %1 $USER) and log in again.")
                          .arg(group);
    }
    // The mask drops the file type, and the rest is written in octal with at least four digits: a
    // character device with mode 0600 shows "0600".
    const QString mode = QStringLiteral("%1").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return head + QStringLiteral("the device belongs to user '%1' and group '%2', and its mode %3 lets "
                                 "only the owner open it; give a group read and write access (a udev rule "
                                 "with GROUP=\"dialout\", MODE=\"0660\"), then add your user to that group "
                                 "(sudo usermod -aG dialout $USER) and log in again.")
                      .arg(UserName(st.st_uid), group, mode);
}
