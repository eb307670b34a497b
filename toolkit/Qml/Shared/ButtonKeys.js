.pragma library

// Buttons act when Space, Enter or Return goes up, so a held key acts once. While a key is held the
// system sends release/press pairs marked as auto-repeat; only the real release acts.

function isActivationKey(key) {
    return key === Qt.Key_Space || key === Qt.Key_Enter || key === Qt.Key_Return
}

// For Keys.onReleased: takes the activation keys and calls `activate` on a real release.
function handleRelease(event, activate) {
    if (!isActivationKey(event.key))
        return
    event.accepted = true
    if (!event.isAutoRepeat)
        activate()
}
