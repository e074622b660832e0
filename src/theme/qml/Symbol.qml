import QtQuick
import Velmora.Theme

// A symbol of the bundled set by its name ("mic.fill", "sparkles", ...), `size` square, in
// `color` (the heading colour unless given). Unknown names show a question-mark symbol.
SymbolImage {
    size: 16
    color: VelmoraTheme.heading
}
