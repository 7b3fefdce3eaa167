// Typed, defaulted settings kept as text values in the per-user settings store.
//
// Mapping of registry keys onto QSettings:
//   - Root rHKEY_CURRENT_USER is the QSettings user scope, rHKEY_LOCAL_MACHINE the system scope
//     (on Linux $XDG_CONFIG_HOME, default ~/.config, and /etc/xdg). Neither scope falls back to the
//     other on its own; ReadUserOrMachine* does that explicitly where installation defaults apply.
//   - The key path is split at '\' (and '/'), empty parts dropped. A path "SOFTWARE\<org>\<app>\..."
//     selects the file <org>/<app>.conf; what follows becomes nested QSettings groups. Any other
//     path keeps all its parts as groups in the file of the application's organisation and name.
//     So "SOFTWARE\HALVARD\WRCHK\WIRECHK" + "SETUP" + "ERRORCHECK" is the key
//     "WIRECHK/SETUP/ERRORCHECK" of ~/.config/HALVARD/WRCHK.conf (group [WIRECHK], key SETUP\ERRORCHECK).
//   - Every value is written as a QString. A stored value of any other type (a list, a number from
//     the Windows registry, an @Variant) reads as the caller's default, as does a text that is no
//     number where a number is asked for.
//   - Keys and value names are case-sensitive here (the Windows registry is not): callers use one
//     spelling per name. A value name holding '/' or '\' or an empty one is refused (default / no write).
//
// No operation raises or reports an error: failures read as the default and writes that fail are lost
// quietly. Between OpenSection and CloseSection writes to the section's file are batched and flushed
// (atomically, by QSettings) on CloseSection; outside that every write is flushed at once. The
// per-user file is written mode 0600 in a folder of mode 0700 (wider ones are narrowed at each write);
// one that is a symbolic link is written through it, and the link's target is narrowed instead.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QSettings;

enum TRoot { rHKEY_CURRENT_USER = 0, rHKEY_LOCAL_MACHINE = 1 };

struct TKeyValueSettings_Boolean {
    bool Default = false;
    QString ValueName;
};

struct TKeyValueSettings_Integer {
    qint32 Default = 0;
    qint32 Min = 0;
    qint32 Max = 0;
    QString ValueName;
};

struct TKeyValueSettings_String {
    QString Default;
    QString ValueName;
};

// Reads a stored text as the registry component reads an integer: leading blanks skipped, one sign,
// "$", "0x" or a lone "x" before hexadecimal digits; anything else (trailing blanks too) is no number.
// Decimal must fit a signed 32-bit integer; hexadecimal may use all 32 bits ("$FFFFFFFF" is -1).
std::optional<qint32> RegTextToInt(const QString& text);

// Min when v <= Min, else v; then Max when that is >= Max (so Max wins when Min > Max).
qint32 RegClamp(qint32 v, qint32 min, qint32 max);

class TCustomRegistry : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Path MEMBER Path)
    Q_PROPERTY(QString Section MEMBER Section)
    Q_PROPERTY(int Tag MEMBER Tag)

public:
    explicit TCustomRegistry(QObject* owner = nullptr);
    ~TCustomRegistry() override;

    // Key path below the root, e.g. "SOFTWARE\HALVARD\WRCHK\WIRECHK"; a trailing '\' is optional.
    QString Path;
    // Sub-key used by OpenSection only.
    QString Section;
    qint32 Tag = 0;

    TRoot Root() const { return m_root; }
    void SetRoot(TRoot root);

    // Opens Path + Section without creating it; true when it exists. Writes are batched until CloseSection.
    bool OpenSection();
    void CloseSection();

    bool ReadBool(const QString& section, const QString& valueName, bool defaultValue);
    qint32 ReadInteger(const QString& section, const QString& valueName, qint32 defaultValue);
    qint32 ReadIntegerInRange(const QString& section, const QString& valueName, qint32 defaultValue, qint32 min,
                              qint32 max);
    QString ReadString(const QString& section, const QString& valueName, const QString& defaultValue);

    void WriteBool(const QString& section, const QString& valueName, bool value);
    void WriteInteger(const QString& section, const QString& valueName, qint32 value);
    void WriteIntegerInRange(const QString& section, const QString& valueName, qint32 value, qint32 min, qint32 max);
    void WriteString(const QString& section, const QString& valueName, const QString& value);

    bool ReadBoolSetting(const QString& section, const TKeyValueSettings_Boolean& setting);
    qint32 ReadIntegerSetting(const QString& section, const TKeyValueSettings_Integer& setting);
    QString ReadStringSetting(const QString& section, const TKeyValueSettings_String& setting);
    void WriteBoolSetting(const QString& section, const TKeyValueSettings_Boolean& setting, bool value);
    void WriteIntegerSetting(const QString& section, const TKeyValueSettings_Integer& setting, qint32 value);
    void WriteStringSetting(const QString& section, const TKeyValueSettings_String& setting, const QString& value);

    // Installation defaults: the per-user value when it is present and readable, else the machine
    // value, else the default; whatever Root is set to. The integer form clamps as ReadIntegerInRange.
    QString ReadUserOrMachineString(const QString& section, const QString& valueName, const QString& defaultValue);
    qint32 ReadUserOrMachineInteger(const QString& section, const QString& valueName, qint32 defaultValue, qint32 min,
                                    qint32 max);
    bool ReadUserOrMachineBool(const QString& section, const QString& valueName, bool defaultValue);

    // Where the values of this root and Path live (the .conf file on Linux); for diagnostics and tests.
    QString FileName() const;
    // What the store has to tell the log, each said once a run: a per-user file that is a
    // symbolic link is written through it, and its target (the user's own file) made 0600.
    // Checks Path's per-user file first, so a link is found before the first write.
    QStringList TakeNotes();

private:
    struct Location;
    Location Locate(TRoot root, const QString& section) const;
    std::optional<QString> ReadText(TRoot root, const QString& section, const QString& valueName);
    void WriteText(const QString& section, const QString& valueName, const QString& text);

    TRoot m_root = rHKEY_CURRENT_USER;
    // The store held open by OpenSection, with the file it belongs to.
    std::unique_ptr<QSettings> m_open;
    QString m_openId;
};

class TReg : public TCustomRegistry {
    Q_OBJECT

public:
    using TCustomRegistry::TCustomRegistry;
};
