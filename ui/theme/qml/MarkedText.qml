// A label of a shown text whose marks (a host's controls, folds and look-alike
// letters drawn as "⟨U+202E⟩" and the like) stand on the mark tint, which no
// host text draws (marked_text.h). `marks` is the flat list of the marks'
// UTF-16 ranges, [begin, end, ...], as a view model hands it over:
//
//     MarkedText { text: model.title; marks: model.titleMarks; wrapMode: MarkedTextItem.Wrap
//                  maximumLineCount: 3; elide: MarkedTextItem.ElideRight; font: Theme.fonts.callout }
//
// The text is always plain: a label of this kind never reads markup.
import QtQuick
import Varn.Ui 1.0

MarkedTextItem {
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
