.pragma library

// Links in rich text are handed to the desktop only for web pages. Any other scheme (file:,
// javascript:, a custom handler) could start a local program from text the program shows, so it
// is refused. The link itself never reaches the log: it may carry tokens.
var allowedSchemes = ["http", "https"]

function schemeOf(link) {
    var match = /^\s*([A-Za-z][A-Za-z0-9+.\-]*):/.exec(String(link))
    return match ? match[1].toLowerCase() : ""
}

function open(link, tag) {
    var scheme = schemeOf(link)
    if (allowedSchemes.indexOf(scheme) < 0) {
        console.warn((tag || "[WTextEdit]") + " link not opened: scheme \"" + scheme + "\" is not allowed")
        return false
    }
    return Qt.openUrlExternally(String(link).trim())
}
