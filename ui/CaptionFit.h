#pragma once

class QAbstractButton;

namespace wardkeep {

// The width the caption of a check box or option button has beside its
// indicator, when the button is the given number of pixels wide.
int captionRoom(const QAbstractButton& button, int width);

// Where a check box or option button cannot grow (another control stands
// beside it), its caption is drawn in smaller type until it fits the first
// `width` pixels of the button, down to a floor below which type is no longer
// read comfortably. The button keeps its place and size.
void shrinkCaptionToFit(QAbstractButton& button, int width);

} // namespace wardkeep
