.pragma library

// Canvas outline painters. Each takes the 2D context, the canvas height and width, the space kept
// free around the shape, the line thickness, how far the outline sits outside the shape, and the
// colour; it strokes the outline and leaves the path closed.

var RectangularCorners = {
    None: 0,
    TopLeft: 1,
    TopRight: 2,
    BottomLeft: 4,
    BottomRight: 8
}

// The same square corners seen in a right-to-left layout.
function swapRectangularCornersLeftRight(corners) {
    var swapped = RectangularCorners.None
    if (corners & RectangularCorners.TopLeft)
        swapped |= RectangularCorners.TopRight
    if (corners & RectangularCorners.TopRight)
        swapped |= RectangularCorners.TopLeft
    if (corners & RectangularCorners.BottomLeft)
        swapped |= RectangularCorners.BottomRight
    if (corners & RectangularCorners.BottomRight)
        swapped |= RectangularCorners.BottomLeft
    return swapped
}

function outlineBox(height, width, extraSpace, lineThickness, outlineOffset) {
    // The stroke is centred on the path, so half of it is kept inside the canvas.
    var inset = extraSpace - outlineOffset + lineThickness / 2
    return {
        x: inset,
        y: inset,
        width: Math.max(0, width - 2 * inset),
        height: Math.max(0, height - 2 * inset)
    }
}

function beginStroke(ctx, lineThickness, color) {
    ctx.save()
    ctx.lineWidth = lineThickness
    ctx.strokeStyle = color
    ctx.beginPath()
}

function endStroke(ctx) {
    ctx.closePath()
    ctx.stroke()
    ctx.restore()
}

// One path with a radius per corner (0 for a square corner), clockwise from the top left.
function tracePath(ctx, box, radii) {
    var right = box.x + box.width
    var bottom = box.y + box.height
    ctx.moveTo(box.x + radii.topLeft, box.y)
    ctx.lineTo(right - radii.topRight, box.y)
    if (radii.topRight > 0)
        ctx.arcTo(right, box.y, right, box.y + radii.topRight, radii.topRight)
    ctx.lineTo(right, bottom - radii.bottomRight)
    if (radii.bottomRight > 0)
        ctx.arcTo(right, bottom, right - radii.bottomRight, bottom, radii.bottomRight)
    ctx.lineTo(box.x + radii.bottomLeft, bottom)
    if (radii.bottomLeft > 0)
        ctx.arcTo(box.x, bottom, box.x, bottom - radii.bottomLeft, radii.bottomLeft)
    ctx.lineTo(box.x, box.y + radii.topLeft)
    if (radii.topLeft > 0)
        ctx.arcTo(box.x, box.y, box.x + radii.topLeft, box.y, radii.topLeft)
}

function uniform(radius) {
    return { topLeft: radius, topRight: radius, bottomLeft: radius, bottomRight: radius }
}

// A pill; a shape taller than wide would become a circle-ended column, so it is drawn as a rounded
// rectangle with radius 4 instead.
function drawRoundedSidesOutline(ctx, height, width, extraSpace, lineThickness, outlineOffset, color) {
    var box = outlineBox(height, width, extraSpace, lineThickness, outlineOffset)
    var radius = box.height > box.width ? 4 : box.height / 2
    beginStroke(ctx, lineThickness, color)
    tracePath(ctx, box, uniform(Math.min(radius, box.width / 2, box.height / 2)))
    endStroke(ctx)
}

function drawRoundedCornerRectangleOutline(ctx, height, width, extraSpace, lineThickness, outlineOffset, color, radius) {
    var box = outlineBox(height, width, extraSpace, lineThickness, outlineOffset)
    var r = Math.min(radius === undefined ? 4 : radius, box.width / 2, box.height / 2)
    beginStroke(ctx, lineThickness, color)
    tracePath(ctx, box, uniform(r))
    endStroke(ctx)
}

// The corners named in the mask are square, the others round.
function drawRectangularAndRoundCornerOutline(ctx, height, width, extraSpace, lineThickness, outlineOffset, color, corners, radius) {
    var box = outlineBox(height, width, extraSpace, lineThickness, outlineOffset)
    var r = Math.min(radius === undefined ? 4 : radius, box.width / 2, box.height / 2)
    function cornerRadius(bit) {
        return (corners & bit) ? 0 : r
    }
    beginStroke(ctx, lineThickness, color)
    tracePath(ctx, box, {
        topLeft: cornerRadius(RectangularCorners.TopLeft),
        topRight: cornerRadius(RectangularCorners.TopRight),
        bottomLeft: cornerRadius(RectangularCorners.BottomLeft),
        bottomRight: cornerRadius(RectangularCorners.BottomRight)
    })
    endStroke(ctx)
}
