// The sidebar's menu glyph, 17 points scaled with the body text.
import QtQuick
import Varn.Ui 1.0

TolmGlyph {
    name: "tabler-menu-2"
    size: 17 * Theme.textScale
    Accessible.ignored: true
}
