// The drawn magnifying glass, its handle down and to the right.
import QtQuick
import Varn.Ui 1.0

SearchGlyphItem {
    color: Theme.primaryText
}
