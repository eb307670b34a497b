.pragma library

// The text of a combo box row: the `textRole` field of the row (of the array element for an
// array model), or the row's data itself.
function rowText(modelData, model, textRole) {
    if (textRole !== "") {
        if (modelData !== undefined && modelData !== null && typeof modelData === "object" && modelData[textRole] !== undefined)
            return String(modelData[textRole])
        if (model && model[textRole] !== undefined)
            return String(model[textRole])
    }
    return modelData === undefined || modelData === null ? "" : String(modelData)
}

function rowField(modelData, model, field) {
    if (modelData !== undefined && modelData !== null && typeof modelData === "object" && modelData[field] !== undefined)
        return modelData[field]
    return model && model[field] !== undefined ? model[field] : undefined
}
