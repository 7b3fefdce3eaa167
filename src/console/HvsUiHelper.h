// Small operations the main window uses on its controls: key filters, canonical number fields,
// the IP address check, radio groups read and set by index, and locking a container while a
// test runs.
#pragma once

#include <QChar>
#include <QColor>
#include <QPushButton>
#include <QString>

#include <span>

class QAbstractButton;
class QAction;
class QComboBox;
class QLineEdit;
class QPaintEvent;
class QRadioButton;
class QTabWidget;
class QWidget;

// Characters a numeric field accepts as typed: backspace, digits, A-F, a-f, H, h.
extern const QString HexKeys;
// Characters the IP address field accepts: backspace, digits, letters and ".-:_%" (an IPv4
// address, a host name or an IPv6 address).
extern const QString IpKeys;
constexpr QChar BackspaceKey = QChar(8);

// True when key is in allowedKeys; otherwise key becomes character 0 (the control ignores it).
bool FilterKey(QChar& key, const QString& allowedKeys);

// The edit's text in canonical form within [min, max]: decimal, or upper-case hexadecimal with
// the marker of markerIndex; the default when the text is no number. Nothing without an edit.
void CheckEditRange(QLineEdit* edit, qint64 defaultValue, qint64 min, int markerIndex, qint64 max);

// Rewrites the edit's text by CanonicalHostText. Nothing without an edit.
void CheckIpEdit(QLineEdit* edit, const QString& defaultText);
// Four decimal octets 0..255 joined by "."; an empty text becomes defaultText.
QString CanonicalIpText(const QString& text, const QString& defaultText);
// True when the text is dotted numbers (an IPv4 address, perhaps incomplete): its pieces between
// the dots hold only decimal digits, "$" and hexadecimal digits after it, or nothing.
bool IsDottedNumbers(const QString& text);
// The IP address field's rule: empty text or dotted numbers as CanonicalIpText; anything else is a
// host name or an IPv6 address and is kept as typed, without the blanks around it.
QString CanonicalHostText(const QString& text, const QString& defaultText);
// True when both texts name the same host: the same four octets (each typed 0..255), or the
// same name.
bool SameHostText(const QString& typed, const QString& canonical);

// The number a numeric field's text stands for as the operator wrote it (blanks around it aside):
// decimal digits, or hexadecimal digits with a marker, or with at least one decimal digit among
// them ("1A"). False for anything else (empty, signs, letters only as in "abc", an inner "h").
bool NumberAsTyped(const QString& text, qint64& value);

// The mark of a field whose leaving changed what was typed into another value: a warning
// background and the tooltip tip, until UnmarkRewrittenField gives back the field's own hint.
extern const QColor RewriteMarkColor;
void MarkRewrittenField(QLineEdit* edit, const QString& tip);
void UnmarkRewrittenField(QLineEdit* edit);
bool IsMarkedRewritten(const QLineEdit* edit);

// Buttons holds highIndex + 1 entries; absent (null) entries are skipped.
int CheckedRadioIndex(std::span<QRadioButton* const> buttons, int highIndex, int defaultIndex);
QString CheckedRadioText(std::span<QRadioButton* const> buttons, int highIndex, const QString& defaultText);
void CheckRadioIndex(std::span<QRadioButton* const> buttons, int highIndex, int index, int fallbackIndex);

// Enables (disable false) or disables the control and its direct children; a child container
// with children is entered only when recursive. Plain edit boxes get grey text when disabled.
void DisableContainer(QWidget* control, bool disable, bool recursive);
// DisableContainer on the active page, then the page control itself.
void DisablePageControl(QTabWidget* pageControl, bool disable, bool recursive);

// The most characters the operator may type into an edit. Text set by the program (loaded
// settings, copied values) is not cut, so it is kept here rather than as the edit's own limit.
void SetTypedLength(QLineEdit* edit, int maxLength);
int TypedLength(const QLineEdit* edit);   // 0: no limit
// True when one more typed character fits (a selection is replaced by it).
bool RoomToType(const QLineEdit* edit);

// An edit's colours: the normal (enabled) background, the disabled background and the text.
QColor EditColor(const QLineEdit* edit);
void SetEditColor(QLineEdit* edit, const QColor& color);
QColor EditDisabledColor(const QLineEdit* edit);
void SetEditDisabledColor(QLineEdit* edit, const QColor& color);
QColor EditTextColor(const QLineEdit* edit);
void SetEditTextColor(QLineEdit* edit, const QColor& color);

// A push button with its picture to the right of the caption. The styles place a picture on the
// right only for a right-to-left button and then still centre the caption on the whole button,
// so the picture covered its last letter; this button lays out both itself, side by side.
class TPictureRightButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    // Where the caption and the picture are drawn, in the button's coordinates.
    QRect CaptionRect() const;
    QRect PictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr int PictureSpacing = 4;
    QRect ContentsRect() const;
};

// Null-safe reads and writes of controls that a window may not have built.
bool Checked(const QAbstractButton* box);
QString TextOf(const QLineEdit* edit);
QString TextOf(const QComboBox* combo);
void Enable(QWidget* widget, bool on);
void Enable(QAction* action, bool on);
