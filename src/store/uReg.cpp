/*
 * Keeps registry-style settings, addressed by root, path, section and value name, in QSettings
 * stores, with numbers and flags held as text. Locate turns an address into a store and a group
 * inside it, and the typed reads and writes all end in ReadText and WriteText. OpenSection keeps
 * one store open as a batch: writes that belong to it wait there until CloseSection, while others
 * open a store of their own and sync at once. Both ways of saving go through Sync, which keeps the
 * user's file private. Notes about symbolic links gather in one process-wide list until TakeNotes
 * collects them.
 */
#include "uReg.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QSettings>
#include <QStringList>

#include <utility>

#include <sys/stat.h>
#include <unistd.h>

// Accepts leading spaces, one sign and a hexadecimal prefix of $, x or 0x, then digits up to the
// very end. A trailing space or any other character makes the whole text invalid instead of
// cutting the number short.
std::optional<qint32> RegTextToInt(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    bool hex = false;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    // A sign or prefix with no digits after it, such as "-" or "0x", is no number, and neither is
    // empty text.
    if (i >= n)
        return std::nullopt;
    // Accumulated in 64 bits; a decimal magnitude may reach 2^31 (for the minimum), a hexadecimal
    // one all 32 bits, taken as the bit pattern of the result.
    const quint64 limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    quint64 magnitude = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        magnitude = magnitude * (hex ? 16 : 10) + quint64(digit);
        // Checking after each digit also keeps the 64-bit sum from overflowing, since the value
        // carried into the next step is at most 0xFFFFFFFF.
        if (magnitude > limit)
            return std::nullopt;
    }
    const auto bits = quint32(magnitude);
    // Negating as unsigned avoids signed overflow: "-2147483648" gives bits 0x80000000, whose
    // negation is the same pattern, the minimum. "$FFFFFFFF" comes out as -1.
    return qint32(negative ? quint32(0u - bits) : bits);
}

// The upper limit is applied last, so it wins if the limits are crossed: 5 with min 10 and max 3
// gives 3.
qint32 RegClamp(qint32 v, qint32 min, qint32 max)
{
    qint32 r = v <= min ? min : v;
    return r >= max ? max : r;
}

struct TCustomRegistry::Location {
    QSettings::Scope Scope = QSettings::UserScope;
    QString Organization;
    QString Application;
    QString Group;   // "WIRECHK/SETUP", no leading or trailing '/'

    // Names the store without the group, so sections of the same store share the one that
    // OpenSection holds.
    QString Id() const { return QString::number(int(Scope)) + u'|' + Organization + u'|' + Application; }
};

namespace {
// Both slashes separate and empty parts vanish, so "\A//B\" gives A and B.
QStringList KeyParts(const QString& path)
{
    QString p = path;
    p.replace(u'/', u'\\');
    return p.split(u'\\', Qt::SkipEmptyParts);
}

// QSettings takes a slash in a key as a group separator, so a name holding one would land in
// another group.
bool ValidValueName(const QString& name) { return !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\'); }

// A per-user file that is a symbolic link (a dotfile manager's) is written through the link, as
// QSettings does; its target is narrowed instead, once it is the user's own regular file, and
// that is said once a run for each file.
struct TLinkNotes {
    // Guards both containers below, which all registry objects in the process share.
    QMutex Lock;
    QSet<QString> Said;
    QStringList Pending;
};

TLinkNotes& LinkNotes()
{
    static TLinkNotes notes;
    return notes;
}

void NarrowLinkTarget(const QByteArray& file)
{
    struct stat st {};
    // lstat looks at the link itself, so a missing or ordinary file ends here; Sync narrows the
    // ordinary one.
    if (::lstat(file.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return;
    // stat and chmod follow the link: the target is what holds the settings.
    if (::stat(file.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return;
    // Drops the file type and keeps the permission bits, so the result can be compared with 0600.
    const mode_t was = st.st_mode & 07777;
    const bool narrowed = was != 0600 && ::chmod(file.constData(), 0600) == 0;
    const QString name = QFile::decodeName(file);
    const QString target = QFileInfo(name).canonicalFilePath();
    TLinkNotes& notes = LinkNotes();
    QMutexLocker locker(&notes.Lock);
    // Said again only when the link comes to point elsewhere.
    const QString key = name + QChar(0) + target;
    // Only the note is held back here; the mode was already narrowed above, on every call.
    if (notes.Said.contains(key))
        return;
    notes.Said.insert(key);
    QString text = QStringLiteral("The settings file %1 is a symbolic link to %2: the settings are written through it")
                       .arg(name, target);
    // The old mode is shown as four octal digits, for example 0644.
    if (narrowed)
        text += QStringLiteral(", and %1 was made readable by you only (mode 0600, was %2).")
                    .arg(target)
                    .arg(was, 4, 8, QLatin1Char('0'));
    else
        text += QStringLiteral(", readable by you only.");
    notes.Pending << text;
}

// The per-user file holds user names and server and proxy addresses: only its owner may read it.
// QSettings replaces the file by renaming a new one over it, so the new file is made under a
// private umask (no moment when it is readable by others), and an older, wider file or folder is
// narrowed after every write. The machine-wide file is the administrator's and keeps its modes.
void Sync(QSettings& store)
{
    if (store.scope() != QSettings::UserScope) {
        store.sync();
        return;
    }
    // The umask belongs to the whole process, so it is changed just for the sync and put back
    // straight after.
    const mode_t previous = ::umask(077);
    store.sync();
    ::umask(previous);
    const QByteArray file = QFile::encodeName(store.fileName());
    const QByteArray folder = QFile::encodeName(QFileInfo(store.fileName()).path());
    struct stat st {};
    // Through a link only to the user's own file; what is really the store's own file is narrowed at once.
    if (::lstat(file.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600)
        ::chmod(file.constData(), 0600);
    NarrowLinkTarget(file);
    // The organisation's folder only, never the configuration folder that holds every program's.
    if (!store.organizationName().isEmpty() && ::lstat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_mode & 07777) != 0700)
        ::chmod(folder.constData(), 0700);
}

std::unique_ptr<QSettings> MakeStore(QSettings::Scope scope, const QString& org, const QString& app)
{
    auto s = std::make_unique<QSettings>(QSettings::NativeFormat, scope, org, app);
    // Each root stands alone; the machine defaults are consulted only where asked for.
    s->setFallbacksEnabled(false);
    return s;
}
}   // namespace

TCustomRegistry::TCustomRegistry(QObject* owner) : QObject(owner) {}

TCustomRegistry::~TCustomRegistry() { CloseSection(); }

// Setting the same root again leaves an open batch alone. A real change first saves the batch,
// because the open store belongs to the old root.
void TCustomRegistry::SetRoot(TRoot root)
{
    if (root == m_root)
        return;
    CloseSection();
    m_root = root == rHKEY_CURRENT_USER ? rHKEY_CURRENT_USER : rHKEY_LOCAL_MACHINE;
}

// Path and section are joined before they are split up, so the organisation and application may
// come from either. Path "Software\Acme\Tool" with section "Setup" gives organisation Acme,
// application Tool and group "Setup". With fewer than three parts, or another first part, the
// program's own names are used and all parts become the group.
TCustomRegistry::Location TCustomRegistry::Locate(TRoot root, const QString& section) const
{
    Location loc;
    loc.Scope = root == rHKEY_CURRENT_USER ? QSettings::UserScope : QSettings::SystemScope;
    QStringList parts = KeyParts(Path) + KeyParts(section);
    if (parts.size() >= 3 && parts[0].compare(u"SOFTWARE", Qt::CaseInsensitive) == 0) {
        loc.Organization = parts[1];
        loc.Application = parts[2];
        parts = parts.mid(3);
    } else {
        loc.Organization = QCoreApplication::organizationName();
        loc.Application = QCoreApplication::applicationName();
    }
    loc.Group = parts.join(u'/');
    return loc;
}

QString TCustomRegistry::FileName() const
{
    const Location loc = Locate(m_root, Section);
    return MakeStore(loc.Scope, loc.Organization, loc.Application)->fileName();
}

QStringList TCustomRegistry::TakeNotes()
{
    const Location loc = Locate(rHKEY_CURRENT_USER, Section);
    // Checked here as well, so a link is reported even if nothing has been saved in this run. It
    // must come before the lock below: NarrowLinkTarget takes the same mutex, which is not
    // recursive.
    NarrowLinkTarget(QFile::encodeName(MakeStore(loc.Scope, loc.Organization, loc.Application)->fileName()));
    TLinkNotes& notes = LinkNotes();
    QMutexLocker locker(&notes.Lock);
    return std::exchange(notes.Pending, {});
}

// The result only tells whether the section already holds anything; the store stays open either
// way, so a new section can be written.
bool TCustomRegistry::OpenSection()
{
    CloseSection();
    const Location loc = Locate(m_root, Section);
    m_open = MakeStore(loc.Scope, loc.Organization, loc.Application);
    m_openId = loc.Id();
    if (loc.Group.isEmpty())
        return !m_open->allKeys().isEmpty();
    m_open->beginGroup(loc.Group);
    const bool exists = !m_open->childKeys().isEmpty() || !m_open->childGroups().isEmpty();
    // The group is left again because ReadText and WriteText build keys with the full group;
    // otherwise the group would be doubled.
    m_open->endGroup();
    return exists;
}

void TCustomRegistry::CloseSection()
{
    // Synced before the store is destroyed, because the QSettings destructor would save pending
    // changes without the private umask.
    if (m_open)
        Sync(*m_open);   // failures (read-only machine store) are dropped with the batch
    m_open.reset();
    m_openId.clear();
}

std::optional<QString> TCustomRegistry::ReadText(TRoot root, const QString& section, const QString& valueName)
{
    if (!ValidValueName(valueName))
        return std::nullopt;
    const Location loc = Locate(root, section);
    const QString key = loc.Group.isEmpty() ? valueName : loc.Group + u'/' + valueName;
    std::unique_ptr<QSettings> own;
    QSettings* s = m_open.get();
    // The open store serves only its own scope, organisation and application. For another, a
    // temporary store is used, which "own" keeps alive until the return.
    if (!s || m_openId != loc.Id()) {
        own = MakeStore(loc.Scope, loc.Organization, loc.Application);
        s = own.get();
    }
    const QVariant v = s->value(key);
    // A value that is not a plain string counts as missing; an INI entry with unquoted commas, for
    // instance, is read as a list.
    if (!v.isValid() || v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

void TCustomRegistry::WriteText(const QString& section, const QString& valueName, const QString& text)
{
    if (!ValidValueName(valueName))
        return;
    const Location loc = Locate(m_root, section);
    const QString key = loc.Group.isEmpty() ? valueName : loc.Group + u'/' + valueName;
    // Inside the batch the value is only set; CloseSection saves it.
    if (m_open && m_openId == loc.Id()) {
        m_open->setValue(key, text);
        return;
    }
    auto s = MakeStore(loc.Scope, loc.Organization, loc.Application);
    // A store that cannot be written drops the value silently, and the caller gets no sign of it.
    if (!s->isWritable())
        return;
    s->setValue(key, text);
    Sync(*s);
}

bool TCustomRegistry::ReadBool(const QString& section, const QString& valueName, bool defaultValue)
{
    const auto text = ReadText(m_root, section, valueName);
    const auto v = text ? RegTextToInt(*text) : std::nullopt;
    // Only numbers above zero are true, so "-1" is false. Text such as "true" is no number and
    // gives the default.
    return v ? *v > 0 : defaultValue;
}

qint32 TCustomRegistry::ReadInteger(const QString& section, const QString& valueName, qint32 defaultValue)
{
    const auto text = ReadText(m_root, section, valueName);
    const auto v = text ? RegTextToInt(*text) : std::nullopt;
    return v ? *v : defaultValue;
}

qint32 TCustomRegistry::ReadIntegerInRange(const QString& section, const QString& valueName, qint32 defaultValue,
                                           qint32 min, qint32 max)
{
    // The clamp covers the default too, so the result is in range even when nothing is stored.
    return RegClamp(ReadInteger(section, valueName, defaultValue), min, max);
}

QString TCustomRegistry::ReadString(const QString& section, const QString& valueName, const QString& defaultValue)
{
    return ReadText(m_root, section, valueName).value_or(defaultValue);
}

void TCustomRegistry::WriteBool(const QString& section, const QString& valueName, bool value)
{
    // Written as digits because ReadBool understands only numbers.
    WriteText(section, valueName, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TCustomRegistry::WriteInteger(const QString& section, const QString& valueName, qint32 value)
{
    WriteText(section, valueName, QString::number(value));
}

void TCustomRegistry::WriteIntegerInRange(const QString& section, const QString& valueName, qint32 value, qint32 min,
                                          qint32 max)
{
    // A value out of range is stored as the nearest limit, without telling the caller.
    WriteInteger(section, valueName, RegClamp(value, min, max));
}

void TCustomRegistry::WriteString(const QString& section, const QString& valueName, const QString& value)
{
    WriteText(section, valueName, value);
}

bool TCustomRegistry::ReadBoolSetting(const QString& section, const TKeyValueSettings_Boolean& setting)
{
    return ReadBool(section, setting.ValueName, setting.Default);
}

qint32 TCustomRegistry::ReadIntegerSetting(const QString& section, const TKeyValueSettings_Integer& setting)
{
    // The limits are applied on reading as well as on writing, since the stored text may have been
    // edited by hand.
    return ReadIntegerInRange(section, setting.ValueName, setting.Default, setting.Min, setting.Max);
}

QString TCustomRegistry::ReadStringSetting(const QString& section, const TKeyValueSettings_String& setting)
{
    return ReadString(section, setting.ValueName, setting.Default);
}

void TCustomRegistry::WriteBoolSetting(const QString& section, const TKeyValueSettings_Boolean& setting, bool value)
{
    WriteBool(section, setting.ValueName, value);
}

void TCustomRegistry::WriteIntegerSetting(const QString& section, const TKeyValueSettings_Integer& setting,
                                          qint32 value)
{
    WriteIntegerInRange(section, setting.ValueName, value, setting.Min, setting.Max);
}

void TCustomRegistry::WriteStringSetting(const QString& section, const TKeyValueSettings_String& setting,
                                         const QString& value)
{
    WriteString(section, setting.ValueName, value);
}

// The user's value comes first, then the machine's, whatever root is set. Neither read changes the
// root or closes an open batch.
QString TCustomRegistry::ReadUserOrMachineString(const QString& section, const QString& valueName,
                                                 const QString& defaultValue)
{
    if (auto user = ReadText(rHKEY_CURRENT_USER, section, valueName))
        return *user;
    return ReadText(rHKEY_LOCAL_MACHINE, section, valueName).value_or(defaultValue);
}

qint32 TCustomRegistry::ReadUserOrMachineInteger(const QString& section, const QString& valueName, qint32 defaultValue,
                                                 qint32 min, qint32 max)
{
    for (TRoot root : {rHKEY_CURRENT_USER, rHKEY_LOCAL_MACHINE}) {
        const auto text = ReadText(root, section, valueName);
        // User text that is no number falls through to the machine's value. A number out of range
        // does not: 500 with limits 1 to 100 gives 100 at once.
        if (const auto v = text ? RegTextToInt(*text) : std::nullopt)
            return RegClamp(*v, min, max);
    }
    return RegClamp(defaultValue, min, max);
}

bool TCustomRegistry::ReadUserOrMachineBool(const QString& section, const QString& valueName, bool defaultValue)
{
    for (TRoot root : {rHKEY_CURRENT_USER, rHKEY_LOCAL_MACHINE}) {
        const auto text = ReadText(root, section, valueName);
        // A user's "0" is a valid answer and hides a machine-wide "1".
        if (const auto v = text ? RegTextToInt(*text) : std::nullopt)
            return *v > 0;
    }
    return defaultValue;
}
