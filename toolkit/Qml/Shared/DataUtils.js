.pragma library

// The count of decimal digits of an integer's absolute value (0 has one digit).
function numDigits(x) {
    var n = Math.abs(Math.trunc(Number(x)))
    if (!isFinite(n))
        return 0
    return String(n).length
}

// Hours (0 to 23), minutes and seconds between two millisecond times; whole days are dropped.
function timeElapsedBetween(from, to) {
    var totalSeconds = Math.floor(Math.abs(to - from) / 1000)
    var secondsOfDay = totalSeconds % 86400
    return {
        hours: Math.floor(secondsOfDay / 3600),
        minutes: Math.floor((secondsOfDay % 3600) / 60),
        seconds: secondsOfDay % 60
    }
}
