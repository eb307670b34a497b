.pragma library

// Picks the colour of a colour set for an item's interaction state. An item that lacks a state
// property counts as not in that state, so plain Items and Controls share one rule.

function isOn(item, property) {
    return item !== null && item !== undefined && item[property] === true
}

function isEnabled(item) {
    return item === null || item === undefined || item.enabled !== false
}

// A focused colour equal to the normal one says the design has no focus look, so the checked (or
// normal) colour shows through instead.
function focusedDiffers(colorSet) {
    return !Qt.colorEqual(colorSet.focused, colorSet.normal)
}

function getColor(item, colorSet) {
    if (!colorSet || !colorSet.isValid)
        return "transparent"
    if (!isEnabled(item))
        return colorSet.disabled
    if (isOn(item, "pressed"))
        return colorSet.pressed
    if (isOn(item, "hovered"))
        return colorSet.hovered
    if (isOn(item, "activeFocus") && focusedDiffers(colorSet))
        return colorSet.focused
    if (isOn(item, "checked"))
        return colorSet.checked
    return colorSet.normal
}

// Text fields never show a pressed look, and a read-only field keeps its normal colour throughout.
function getTextFieldColor(item, colorSet) {
    if (!item) {
        console.error("getTextFieldColor: null widget when getting color for colorSet:", colorSet)
        return "transparent"
    }
    if (!colorSet) {
        console.error("getTextFieldColor: null colorset for widget:", item)
        return "transparent"
    }
    if (!colorSet.isValid) {
        console.error("getTextFieldColor: invalid colorset:", colorSet)
        return "transparent"
    }
    var color
    if (isOn(item, "readOnly"))
        color = colorSet.normal
    else if (!isEnabled(item))
        color = colorSet.disabled
    else if (isOn(item, "hovered"))
        color = colorSet.hovered
    else if (isOn(item, "activeFocus") && focusedDiffers(colorSet))
        color = colorSet.focused
    else if (isOn(item, "checked"))
        color = colorSet.checked
    else
        color = colorSet.normal
    if (color === undefined || color === null || String(color) === "")
        console.error("getTextFieldColor: unexpected color:", color)
    return color
}
