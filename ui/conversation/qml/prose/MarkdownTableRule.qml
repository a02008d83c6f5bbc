// A table cell's rule (MarkdownTableCell): given its colour; the cell
// places it and gives it its width.
import QtQuick
import Varn.Ui 1.0

Rectangle { height: Theme.tokens.MarkdownBlockTable.ruleThickness }
