/*
 * Reads, normalises and restyles the window's controls, mostly through free functions that accept
 * a null control. Text goes through a pure function first (CanonicalHostText, NumberAsTyped) and
 * only the Check functions write the result back to an edit. What must be remembered about an
 * edit, such as its rewrite mark, its own hint or its typing limit, is kept in dynamic properties
 * on the widget, so it goes away with it. TPictureRightButton stands apart: its paint code and its
 * two public rectangles share one calculation.
 */
#include "HvsUiHelper.h"

#include "HvsShared.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPalette>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTabWidget>

#include <algorithm>
#include <cstring>

const QString HexKeys = QString(BackspaceKey) + QStringLiteral("0123456789ABCDEFabcdefHh");
const QString IpKeys = QString(BackspaceKey) +
                       QStringLiteral(".0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-:_%");

bool FilterKey(QChar& key, const QString& allowedKeys)
{
    if (!key.isNull() && allowedKeys.contains(key))
        return true;
    key = QChar(0);
    return false;
}

void CheckEditRange(QLineEdit* edit, qint64 defaultValue, qint64 min, int markerIndex, qint64 max)
{
    if (!edit)
        return;
    const std::string text = FormatNumberText(edit->text().toStdString(), min, max, markerIndex, defaultValue);
    edit->setText(QString::fromStdString(text));
}

QString CanonicalIpText(const QString& text, const QString& defaultText)
{
    const std::string trimmed = TrimText(text.toStdString());
    if (trimmed.empty())
        return defaultText;
    // Every "." separates, and empty pieces count (as 0), so "1..2.3" keeps its four places.
    const QStringList pieces = QString::fromStdString(trimmed).split(QLatin1Char('.'));
    QStringList octets;
    for (int i = 0; i < 4; ++i) {
        const std::string piece = i < pieces.size() ? TrimText(pieces[i].toStdString()) : std::string();
        octets << QString::number(TextToIntClamped(piece, 0, 0, TextToIntStandard, 255));
    }
    return octets.join(QLatin1Char('.'));
}

namespace {
QString Trimmed(const QString& text) { return QString::fromStdString(TrimText(text.toStdString())); }

bool AllOf(QStringView text, const char* allowed)
{
    // The range test must come before the cast, which keeps only the low byte: U+0130 would
    // otherwise pass as 0x30, the digit "0". An empty text passes, which lets IsOctetText accept
    // an empty piece.
    for (QChar c : text)
        if (c.unicode() > 127 || !std::strchr(allowed, char(c.unicode())))
            return false;
    return true;
}
constexpr const char* DecimalDigits = "0123456789";
constexpr const char* HexadecimalDigits = "0123456789ABCDEFabcdef";

// A piece of dotted numbers, blanks around it removed: nothing, decimal digits or "$" and hex.
bool IsOctetText(const QString& piece)
{
    if (piece.startsWith(QLatin1Char('$')))
        return AllOf(QStringView(piece).mid(1), HexadecimalDigits);
    return AllOf(piece, DecimalDigits);
}
}   // namespace

// Neither the number of pieces nor their range is checked, so "12" and "300.1" count as dotted
// numbers and CanonicalHostText completes or clamps them. One foreign character, as in "10.0.0.x",
// makes the whole text a name.
bool IsDottedNumbers(const QString& text)
{
    const QString trimmed = Trimmed(text);
    if (trimmed.isEmpty())
        return false;
    for (const QString& piece : trimmed.split(QLatin1Char('.')))
        if (!IsOctetText(Trimmed(piece)))
            return false;
    return true;
}

QString CanonicalHostText(const QString& text, const QString& defaultText)
{
    const QString trimmed = Trimmed(text);
    if (trimmed.isEmpty() || IsDottedNumbers(trimmed))
        return CanonicalIpText(text, defaultText);
    return trimmed;
}

bool SameHostText(const QString& typed, const QString& canonical)
{
    const QString trimmed = Trimmed(typed);
    if (trimmed.isEmpty())
        return false;
    if (!IsDottedNumbers(trimmed))
        return trimmed == canonical;
    const QStringList pieces = trimmed.split(QLatin1Char('.'));
    const QStringList used = canonical.split(QLatin1Char('.'));
    if (pieces.size() != 4 || used.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        const std::string piece = Trimmed(pieces[i]).toStdString();
        // The canonical form fills such a piece with a number the operator did not type, so it
        // does not count as the same host.
        if (piece.empty() || piece == "$")
            return false;
        // The default -1 lies outside 0..255, so unreadable text is not mistaken for a typed 0.
        const qint64 value = TextToInt(piece, -1, TextToIntStandard);
        if (value < 0 || value > 255 || QString::number(value) != used[i])
            return false;
    }
    return true;
}

void CheckIpEdit(QLineEdit* edit, const QString& defaultText)
{
    if (!edit)
        return;
    edit->setText(CanonicalHostText(edit->text(), defaultText));
}

// "12" gives 12, "12h" gives 18 and "1A" gives 26; "0x1Ah" loses both markers and gives 26 too.
// Because "0x" is stripped before "$", "0x$10" is read as 16 while "$0x10" keeps its "x" and is
// refused. When the text is refused before the conversion, value is left untouched.
bool NumberAsTyped(const QString& text, qint64& value)
{
    QString t = Trimmed(text);
    bool marked = false;
    // The markers in the order the canonical form strips them.
    if (t.endsWith(QLatin1Char('h'), Qt::CaseInsensitive)) {
        t.chop(1);
        marked = true;
    }
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        t.remove(0, 2);
        marked = true;
    }
    if (t.startsWith(QLatin1Char('$'))) {
        t.remove(0, 1);
        marked = true;
    }
    if (t.isEmpty() || !AllOf(t, HexadecimalDigits))
        return false;
    const bool decimal = AllOf(t, DecimalDigits);
    // Letters alone ("abc", "ff") read as hexadecimal too, but they may as well be a slip.
    if (!marked && !decimal && !std::any_of(t.begin(), t.end(), [](QChar c) { return c.isDigit(); }))
        return false;
    bool ok = false;
    // The conversion fails for a number that does not fit in 64 signed bits; ok is then false and
    // value becomes 0.
    value = t.toLongLong(&ok, marked || !decimal ? 16 : 10);
    return ok;
}

const QColor RewriteMarkColor = QColor(0xFF, 0xC8, 0x7A);

namespace {
const char* const MarkedProperty = "RewriteMarked";
const char* const OwnHintProperty = "OwnHint";
}   // namespace

void MarkRewrittenField(QLineEdit* edit, const QString& tip)
{
    if (!edit)
        return;
    // Only the first mark saves the hint; on a field already marked, the tooltip is the warning
    // and would replace the field's own hint.
    if (!IsMarkedRewritten(edit))
        edit->setProperty(OwnHintProperty, edit->toolTip());
    edit->setProperty(MarkedProperty, true);
    // A style sheet rather than the palette: the value boxes' palette colours say whether a box
    // is within the register count, and they change while the mark stays.
    edit->setStyleSheet(QStringLiteral("QLineEdit { background-color: %1; }").arg(RewriteMarkColor.name()));
    edit->setToolTip(tip);
}

void UnmarkRewrittenField(QLineEdit* edit)
{
    if (!edit || !IsMarkedRewritten(edit))
        return;
    // Clearing the style sheet lets the palette colours show again. The invalid QVariants below
    // remove the properties, after which IsMarkedRewritten is false and the next mark saves the
    // hint afresh.
    edit->setStyleSheet(QString());
    edit->setToolTip(edit->property(OwnHintProperty).toString());
    edit->setProperty(MarkedProperty, QVariant());
    edit->setProperty(OwnHintProperty, QVariant());
}

bool IsMarkedRewritten(const QLineEdit* edit) { return edit && edit->property(MarkedProperty).toBool(); }

namespace {
QRadioButton* ButtonAt(std::span<QRadioButton* const> buttons, int i)
{
    // The sign is tested before the cast, since -1 would turn into a huge index. An index past the
    // end gives null too, so the loops below may run to a highIndex larger than the span.
    return i >= 0 && std::size_t(i) < buttons.size() ? buttons[std::size_t(i)] : nullptr;
}
}   // namespace

int CheckedRadioIndex(std::span<QRadioButton* const> buttons, int highIndex, int defaultIndex)
{
    for (int i = 0; i <= highIndex; ++i) {
        QRadioButton* b = ButtonAt(buttons, i);
        if (b && b->isChecked())
            return i;
    }
    return defaultIndex;
}

QString CheckedRadioText(std::span<QRadioButton* const> buttons, int highIndex, const QString& defaultText)
{
    for (int i = 0; i <= highIndex; ++i) {
        QRadioButton* b = ButtonAt(buttons, i);
        if (b && b->isChecked())
            return b->text();
    }
    return defaultText;
}

// With highIndex 2, index 5 and fallbackIndex 0, button 0 is checked. When both are out of range
// the selection stays as it is. The fallback serves only an index out of range, not a null entry
// at a valid one.
void CheckRadioIndex(std::span<QRadioButton* const> buttons, int highIndex, int index, int fallbackIndex)
{
    if (highIndex < 0)
        return;
    int chosen = -1;
    if (index >= 0 && index <= highIndex)
        chosen = index;
    else if (fallbackIndex >= 0 && fallbackIndex <= highIndex)
        chosen = fallbackIndex;
    if (QRadioButton* b = ButtonAt(buttons, chosen))
        b->setChecked(true);
}

namespace {
// Qt sets WA_ForceDisabled on a widget disabled by its own setEnabled(false), not on one that is
// merely inside a disabled parent. DisableContainer disables the parent first, so isEnabled()
// would already be false for the children; they would be skipped and come back as soon as the
// parent is enabled.
void SetEnabledIfDifferent(QWidget* w, bool enabled)
{
    // isEnabledTo(parent) reads the widget's own flag, not the one it inherits.
    const bool own = !w->testAttribute(Qt::WA_ForceDisabled);
    if (own != enabled)
        w->setEnabled(enabled);
}
}   // namespace

// No earlier state is remembered: enabling enables each direct child, even one that was disabled
// before the lock, and sets the text of direct edit boxes to black. A caller that wants some of
// them disabled must do so afterwards.
void DisableContainer(QWidget* control, bool disable, bool recursive)
{
    if (!control)
        return;
    SetEnabledIfDifferent(control, !disable);
    const auto children = control->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        if (auto* edit = qobject_cast<QLineEdit*>(child))
            SetEditTextColor(edit, disable ? QApplication::palette().color(QPalette::Disabled, QPalette::Text)
                                           : QColor(Qt::black));
        // A line edit can hold widgets of its own, such as its clear button, and is still treated
        // as a plain control.
        const bool container = !child->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty() &&
                               !qobject_cast<QLineEdit*>(child);
        // Without recursive only the container's own flag changes; its contents follow by
        // inheritance, but edit boxes inside it keep their text colour.
        if (container && recursive)
            DisableContainer(child, disable, recursive);
        else
            SetEnabledIfDifferent(child, !disable);
    }
}

// Without an active page nothing happens, not even to the tab control. The other pages keep their
// own flags and are disabled only through the tab control.
void DisablePageControl(QTabWidget* pageControl, bool disable, bool recursive)
{
    if (!pageControl || !pageControl->currentWidget())
        return;
    DisableContainer(pageControl->currentWidget(), disable, recursive);
    SetEnabledIfDifferent(pageControl, !disable);
}

QColor EditColor(const QLineEdit* edit)
{
    return edit ? edit->palette().color(QPalette::Active, QPalette::Base) : QColor();
}

// Both groups are set so the colour stays when the window loses the focus; the disabled background
// has its own pair of functions.
void SetEditColor(QLineEdit* edit, const QColor& color)
{
    if (!edit)
        return;
    QPalette p = edit->palette();
    p.setColor(QPalette::Active, QPalette::Base, color);
    p.setColor(QPalette::Inactive, QPalette::Base, color);
    edit->setPalette(p);
}

QColor EditDisabledColor(const QLineEdit* edit)
{
    return edit ? edit->palette().color(QPalette::Disabled, QPalette::Base) : QColor();
}

void SetEditDisabledColor(QLineEdit* edit, const QColor& color)
{
    if (!edit)
        return;
    QPalette p = edit->palette();
    p.setColor(QPalette::Disabled, QPalette::Base, color);
    edit->setPalette(p);
}

QColor EditTextColor(const QLineEdit* edit)
{
    return edit ? edit->palette().color(QPalette::Active, QPalette::Text) : QColor();
}

void SetEditTextColor(QLineEdit* edit, const QColor& color)
{
    if (!edit)
        return;
    QPalette p = edit->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        p.setColor(group, QPalette::Text, color);
    edit->setPalette(p);
}

namespace {
const char* const TypedLengthProperty = "TypedLength";
}

void SetTypedLength(QLineEdit* edit, int maxLength)
{
    if (edit)
        edit->setProperty(TypedLengthProperty, maxLength);
}

int TypedLength(const QLineEdit* edit) { return edit ? edit->property(TypedLengthProperty).toInt() : 0; }

bool RoomToType(const QLineEdit* edit)
{
    const int limit = TypedLength(edit);
    // With a limit of 4, the five characters of "1388h" leave no room until two are selected (5 -
    // 2 = 3). A null edit has limit 0, so the first test answers before edit is used.
    return limit <= 0 || edit->text().size() - edit->selectedText().size() < limit;
}

QRect TPictureRightButton::ContentsRect() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
}

// The "&" is left out because it is not drawn. In contents 100 wide starting at 0, a caption of 50
// and a picture of 16 plus spacing 4 start at (100 - 50 - 20) / 2 = 15. A label that is too wide
// starts at the left edge.
QRect TPictureRightButton::CaptionRect() const
{
    const QRect contents = ContentsRect();
    const int textWidth = fontMetrics().horizontalAdvance(QString(text()).remove(QLatin1Char('&')));
    const int pictureWidth = icon().isNull() ? 0 : iconSize().width() + PictureSpacing;
    const int left = contents.x() + std::max(0, (contents.width() - textWidth - pictureWidth) / 2);
    return QRect(left, contents.y(), textWidth, contents.height());
}

QRect TPictureRightButton::PictureRect() const
{
    if (icon().isNull())
        return {};
    const QRect caption = CaptionRect();
    const QSize size = iconSize();
    // QRect::right() is the last pixel inside, hence the + 1: a caption at 15 that is 50 wide ends
    // at 64, and the picture starts at 69.
    return QRect(caption.right() + 1 + PictureSpacing, caption.y() + (caption.height() - size.height()) / 2,
                 size.width(), size.height());
}

void TPictureRightButton::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Copied before the option's text is cleared, with its "&" kept so that drawItemText can
    // underline the mnemonic.
    const QString caption = option.text;
    // The style draws the button without its label; the label follows.
    option.text.clear();
    option.icon = QIcon();
    p.drawControl(QStyle::CE_PushButton, option);
    p.drawItemText(CaptionRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, palette(), isEnabled(),
                   caption, QPalette::ButtonText);
    if (!icon().isNull())
        icon().paint(&p, PictureRect(), Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

// A missing control reads like an unchecked or empty one; a caller that must tell them apart has
// to test the pointer.
bool Checked(const QAbstractButton* box) { return box && box->isChecked(); }
QString TextOf(const QLineEdit* edit) { return edit ? edit->text() : QString(); }
QString TextOf(const QComboBox* combo) { return combo ? combo->currentText() : QString(); }

void Enable(QWidget* widget, bool on)
{
    if (widget)
        widget->setEnabled(on);
}

void Enable(QAction* action, bool on)
{
    if (action)
        action->setEnabled(on);
}
