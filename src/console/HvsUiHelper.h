// Small operations the main window uses on its controls: key filters, canonical number fields,
// the IP address check, radio groups read and set by index, and locking a container while a
// test runs.
#pragma once

#include <QChar>
#include <QColor>
#include <QPushButton>
#include <QString>

#include <span>

class QLineEdit;
class QPaintEvent;
class QRadioButton;
class QTabWidget;
class QWidget;

// Characters a numeric field accepts as typed: backspace, digits, A-F, a-f, H, h.
extern const QString HexKeys;
// Characters the IP address field accepts: backspace, ".", digits.
extern const QString IpKeys;
constexpr QChar BackspaceKey = QChar(8);

// True when key is in allowedKeys; otherwise key becomes character 0 (the control ignores it).
bool FilterKey(QChar& key, const QString& allowedKeys);

// The edit's text in canonical form within [min, max]: decimal, or upper-case hexadecimal with
// the marker of markerIndex; the default when the text is no number. Nothing without an edit.
void CheckEditRange(QLineEdit* edit, qint64 defaultValue, qint64 min, int markerIndex, qint64 max);

// Rewrites the edit's text as four decimal octets 0..255 joined by "."; an empty text becomes
// defaultText. Nothing without an edit.
void CheckIpEdit(QLineEdit* edit, const QString& defaultText);
// The same rule on a text.
QString CanonicalIpText(const QString& text, const QString& defaultText);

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
