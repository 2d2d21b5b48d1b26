/*
 * Asks the widget style how much room a caption has, and lowers the font size step by step until
 * the text fits.
 */
#include "ui/CaptionFit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionButton>

namespace wardkeep {

namespace {

constexpr qreal SmallestPoints = 6.5;
constexpr qreal PointStep = 0.25;

} // namespace

int captionRoom(const QAbstractButton& button, int width)
{
    QStyleOptionButton option;
    option.initFrom(&button);
    option.rect.setWidth(width);
    option.text = button.text();
    const QStyle::SubElement contents = qobject_cast<const QCheckBox*>(&button)
                                            ? QStyle::SE_CheckBoxContents
                                            : QStyle::SE_RadioButtonContents;
    return button.style()->subElementRect(contents, &option, &button).width();
}

void shrinkCaptionToFit(QAbstractButton& button, int width)
{
    const int room = captionRoom(button, width);
    QFont font = button.font();
    // From 8 points this tries 7.75, 7.5 and so on, and stops at 6.5 even if the text is still too
    // wide. A font sized in pixels reports -1 points and is left alone.
    while (QFontMetrics(font).horizontalAdvance(button.text()) > room && font.pointSizeF() > SmallestPoints)
        font.setPointSizeF(font.pointSizeF() - PointStep);
    if (font != button.font())
        button.setFont(font);
}

} // namespace wardkeep
