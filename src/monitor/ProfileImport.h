// Importing a device profile: the preview (every bad row with its line and reason, the monitors
// the good rows make), the column mapping when the header's names are not the usual ones
// (remembered per header in the console's store), the link the monitors poll on and their read
// limits. Nothing is opened until the operator accepts. Opened with open(), never exec().
#pragma once

#include "MonitorDefinition.h"
#include "MonitorProfile.h"

#include <QDialog>

#include <array>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;
class TReg;

// Value names in the MONITORS section.
inline const QString ProfileColumnsValuePrefix = QStringLiteral("ProfileColumns ");
// The file a profile may be read from at most.
constexpr qint64 MaxProfileBytes = 16 * 1024 * 1024;

// The mapping remembered for a header, if any.
std::optional<TProfileColumns> RememberedColumns(TReg* store, const QStringList& header);
void RememberColumns(TReg* store, const QStringList& header, const TProfileColumns& columns);

// The monitors a profile's good rows make, on the link of base (one per device and table).
QList<TPollDefinition> ProfileDefinitions(const TProfileParse& parse, const TPollDefinition& base, const QString& name);

class TProfileImportDialog : public QDialog {
    Q_OBJECT

public:
    // bytes: the file's; base: the link, scan rate and limits the monitors start from.
    TProfileImportDialog(const QByteArray& bytes, const QString& name, const TPollDefinition& base, TReg* store,
                         QWidget* parent = nullptr);

    const TProfileParse& Parse() const { return Parsed; }
    // Accepted: the columns chosen are remembered for this header.
    void KeepMapping();
    // The monitors to open as the dialog stands now.
    QList<TPollDefinition> Definitions() const;

    QLabel* SummaryLabel = nullptr;
    QListWidget* ProblemList = nullptr;   // "Line 7: unknown type "u24""
    QListWidget* MonitorList = nullptr;   // one line per monitor to open
    std::array<QComboBox*, pfFieldCount> ColumnBoxes{};
    QLineEdit* HostEdit = nullptr;
    QSpinBox* PortSpin = nullptr;
    QSpinBox* ScanSpin = nullptr;
    QSpinBox* MaxRegistersSpin = nullptr;
    QSpinBox* MaxBitsSpin = nullptr;
    QSpinBox* HoleSpin = nullptr;   // -1 shows as "Any"
    QDialogButtonBox* Buttons = nullptr;

private:
    void Reparse();
    void ShowParse();
    void Accepted();

    QByteArray Bytes;
    QString Name;
    TPollDefinition Base;
    TReg* Store;
    TProfileParse Parsed;
    bool Filling = false;
};
