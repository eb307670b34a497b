.pragma library

// Greedy word wrap of `text` into lines no wider than `width` as `metrics` (a FontMetrics) measures
// them, keeping at most `maxLines`; the last kept line holds the rest of the text, elided.
function wrap(text, width, maxLines, metrics) {
    if (!metrics || text === "")
        return text === "" ? [] : [text]
    var lines = []
    var paragraphs = String(text).split("\n")
    for (var p = 0; p < paragraphs.length; ++p) {
        var words = paragraphs[p].split(" ")
        var line = ""
        for (var w = 0; w < words.length; ++w) {
            var candidate = line === "" ? words[w] : line + " " + words[w]
            if (line !== "" && metrics.advanceWidth(candidate) > width) {
                lines.push(line)
                line = words[w]
            } else {
                line = candidate
            }
        }
        lines.push(line)
    }
    if (maxLines > 0 && lines.length > maxLines)
        lines = lines.slice(0, maxLines - 1).concat([lines.slice(maxLines - 1).join(" ")])
    var last = lines.length - 1
    if (metrics.advanceWidth(lines[last]) > width)
        lines[last] = metrics.elidedText(lines[last], Qt.ElideRight, width)
    return lines
}
