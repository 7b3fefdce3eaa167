#include "HvsUiHelper.h"

#include "HvsShared.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTabWidget>

#include <algorithm>

const QString HexKeys = QString(BackspaceKey) + QStringLiteral("0123456789ABCDEFabcdefHh");
const QString IpKeys = QString(BackspaceKey) + QStringLiteral(".0123456789");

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

void CheckIpEdit(QLineEdit* edit, const QString& defaultText)
{
    if (!edit)
        return;
    edit->setText(CanonicalIpText(edit->text(), defaultText));
}

namespace {
QRadioButton* ButtonAt(std::span<QRadioButton* const> buttons, int i)
{
    return i >= 0 && std::size_t(i) < buttons.size() ? buttons[std::size_t(i)] : nullptr;
}
} // namespace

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
void SetEnabledIfDifferent(QWidget* w, bool enabled)
{
    // isEnabledTo(parent) reads the widget's own flag, not the one it inherits.
    const bool own = !w->testAttribute(Qt::WA_ForceDisabled);
    if (own != enabled)
        w->setEnabled(enabled);
}
} // namespace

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
        const bool container = !child->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).isEmpty()
                               && !qobject_cast<QLineEdit*>(child);
        if (container && recursive)
            DisableContainer(child, disable, recursive);
        else
            SetEnabledIfDifferent(child, !disable);
    }
}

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

int TypedLength(const QLineEdit* edit)
{
    return edit ? edit->property(TypedLengthProperty).toInt() : 0;
}

bool RoomToType(const QLineEdit* edit)
{
    const int limit = TypedLength(edit);
    return limit <= 0 || edit->text().size() - edit->selectedText().size() < limit;
}

QRect TPictureRightButton::ContentsRect() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
}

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
    return QRect(caption.right() + 1 + PictureSpacing, caption.y() + (caption.height() - size.height()) / 2,
                 size.width(), size.height());
}

void TPictureRightButton::paintEvent(QPaintEvent*)
{
    QStylePainter p(this);
    QStyleOptionButton option;
    initStyleOption(&option);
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
