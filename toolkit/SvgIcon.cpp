/*
 * Rewrites an SVG once so that it can then be recoloured by joining strings instead of parsing
 * again. parse() streams the file through an XML reader into a writer, drops the root's own fill,
 * and cuts the copy where the root's attributes end. recoloured() puts a new fill and opacity into
 * that gap, and shapes without a fill of their own inherit them. rendererFor() turns the result
 * into a renderer and keeps it until another colour is asked for.
 */
#include "SvgIcon.h"

#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <optional>

namespace {

const QString kSvgNamespace = QStringLiteral("http://www.w3.org/2000/svg");

// The elements QtSvg draws. Anything else at the top (defs, title, desc, metadata, style, gradients,
// editor elements in other namespaces) is no drawing of its own.
bool isDrawable(const QXmlStreamReader& reader)
{
    static const QStringList names = {
        QStringLiteral("g"),       QStringLiteral("a"),        QStringLiteral("switch"),  QStringLiteral("use"),
        QStringLiteral("image"),   QStringLiteral("path"),     QStringLiteral("rect"),    QStringLiteral("circle"),
        QStringLiteral("ellipse"), QStringLiteral("line"),     QStringLiteral("polyline"), QStringLiteral("polygon"),
        QStringLiteral("text"),    QStringLiteral("textArea"),
    };
    // An empty namespace is accepted too, so a file that never declares the SVG namespace still
    // has its shapes counted.
    const auto uri = reader.namespaceUri();
    return (uri.isEmpty() || uri == kSvgNamespace) && names.contains(reader.name().toString());
}

// The style attribute's value for `property`, if it declares one.
std::optional<QString> styleValue(const QXmlStreamAttributes& attributes, QLatin1String property)
{
    const auto declarations = attributes.value(QLatin1String("style")).split(QLatin1Char(';'));
    for (const auto& declaration : declarations) {
        const auto colon = declaration.indexOf(QLatin1Char(':'));
        // Requiring colon > 0 skips empty pieces and those without a property name. In "fill :
        // red; stroke:blue" the first piece splits into "fill" and "red" once both sides are
        // trimmed.
        if (colon > 0 && declaration.left(colon).trimmed() == property) {
            return declaration.mid(colon + 1).trimmed().toString();
        }
    }
    return std::nullopt;
}

bool declares(const QXmlStreamAttributes& attributes, QLatin1String property)
{
    // Presence is what counts, not content: an empty fill attribute is a declaration as well.
    return attributes.hasAttribute(property) || styleValue(attributes, property).has_value();
}

bool isRootFill(const QXmlStreamAttribute& attribute)
{
    // An unprefixed attribute has no namespace, so a prefixed attribute whose local name is fill
    // is not mistaken for the real one and stays in the copy.
    return attribute.namespaceUri().isEmpty()
           && (attribute.name() == QLatin1String("fill") || attribute.name() == QLatin1String("fill-opacity"));
}

void copyStartElement(QXmlStreamWriter& writer, const QXmlStreamReader& reader, bool root)
{
    writer.writeStartElement(reader.qualifiedName().toString());
    // The reader reports namespace declarations apart from the ordinary attributes. They have to
    // be written out here, or prefixes used in the copied names would be undeclared.
    for (const auto& declaration : reader.namespaceDeclarations()) {
        const QString name = declaration.prefix().isEmpty() ? QStringLiteral("xmlns")
                                                            : QStringLiteral("xmlns:") + declaration.prefix().toString();
        writer.writeAttribute(name, declaration.namespaceUri().toString());
    }
    const QXmlStreamAttributes attributes = reader.attributes();
    for (const auto& attribute : attributes) {
        // recoloured() adds both attributes to the root again, and an attribute given twice would
        // make the XML malformed.
        if (!(root && isRootFill(attribute))) {
            writer.writeAttribute(attribute.qualifiedName().toString(), attribute.value().toString());
        }
    }
    // fill-opacity is inherited like fill: a shape with a fill of its own keeps full opacity, so a
    // translucent or missing colour on the root fades only the shapes that take it.
    if (!root && declares(attributes, QLatin1String("fill")) && !declares(attributes, QLatin1String("fill-opacity"))) {
        // With a root opacity of 0.5, a path with fill red gets opacity 1 here and stays solid,
        // while a path without a fill is left alone and is drawn at 0.5.
        writer.writeAttribute(QStringLiteral("fill-opacity"), QStringLiteral("1"));
    }
}

} // namespace

// Defined where QSvgRenderer is a complete type, which deleting the cached renderer requires.
SvgIcon::~SvgIcon() = default;

// Returns null for malformed XML, for empty input and for a root element not called svg.
std::unique_ptr<SvgIcon> SvgIcon::parse(const QByteArray& bytes)
{
    QXmlStreamReader reader(bytes);
    QString copy;
    // The writer appends straight to the string, so the size of copy is the current output
    // position.
    QXmlStreamWriter writer(&copy);
    std::unique_ptr<SvgIcon> icon(new SvgIcon());
    icon->mBytes = bytes;
    // Number of open elements: the root is at 1 and its direct children are at 2.
    int depth = 0;
    qsizetype rootAttributesEnd = -1;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartDocument:
            // Reported even for a file without a declaration, whose version is then empty.
            if (!reader.documentVersion().isEmpty()) {
                writer.writeStartDocument(reader.documentVersion().toString());
            }
            break;
        case QXmlStreamReader::DTD:
            writer.writeDTD(reader.text().toString());
            break;
        case QXmlStreamReader::StartElement:
            ++depth;
            if (depth == 1 && reader.name() != QLatin1String("svg")) {
                return nullptr;
            }
            // The order of the tests matters: the count goes up just for drawable children of the
            // root, and display is read for the first of them alone. Later drawables raise the
            // count but leave mHidden as it is.
            if (depth == 2 && isDrawable(reader) && ++icon->mDrawableCount == 1) {
                const QXmlStreamAttributes attributes = reader.attributes();
                icon->mHidden = attributes.value(QLatin1String("display")).trimmed() == QLatin1String("none")
                                || styleValue(attributes, QLatin1String("display")) == QStringLiteral("none");
            }
            copyStartElement(writer, reader, depth == 1);
            if (depth == 1) {
                // The writer leaves the start tag open until the next token, so this is where
                // the root's attributes end.
                rootAttributesEnd = copy.size();
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            writer.writeEndElement();
            break;
        case QXmlStreamReader::Characters:
            if (reader.isCDATA()) {
                writer.writeCDATA(reader.text().toString());
            } else {
                // The reader hands out text with its entities resolved, and writeCharacters
                // escapes it again.
                writer.writeCharacters(reader.text().toString());
            }
            break;
        case QXmlStreamReader::Comment:
            writer.writeComment(reader.text().toString());
            break;
        case QXmlStreamReader::EntityReference:
            writer.writeEntityReference(reader.name().toString());
            break;
        case QXmlStreamReader::ProcessingInstruction:
            writer.writeProcessingInstruction(reader.processingInstructionTarget().toString(),
                                              reader.processingInstructionData().toString());
            break;
        // A parse error arrives here as an Invalid token. It also makes atEnd() true, so the loop
        // ends and the error is picked up below.
        default:
            break;
        }
    }
    writer.writeEndDocument();
    if (reader.hasError() || rootAttributesEnd < 0) {
        return nullptr;
    }
    // The second half starts with whatever closes the root's start tag, so attributes placed
    // between the halves belong to the root.
    icon->mBefore = copy.left(rootAttributesEnd);
    icon->mAfter = copy.mid(rootAttributesEnd);
    return icon;
}

QByteArray SvgIcon::recoloured(const QColor& color) const
{
    // Alpha travels separately because HexRgb leaves it out: red with alpha 128 gives #ff0000 and
    // 0.501961. An invalid colour gives opacity 0, which hides the shapes that inherit the fill.
    const QString fill = color.isValid() ? color.name(QColor::HexRgb) : QStringLiteral("#000000");
    const double opacity = color.isValid() ? color.alphaF() : 0.0;
    const QString attributes =
        QStringLiteral(" fill=\"%1\" fill-opacity=\"%2\"").arg(fill, QString::number(opacity, 'g', 6));
    return (mBefore + attributes + mAfter).toUtf8();
}

QSvgRenderer* SvgIcon::rendererFor(const QColor& color) const
{
    // The flag is needed because an invalid colour may be the first one asked for, and it would
    // compare equal to a default QColor before any renderer exists.
    if (!mHasRenderer || color != mRendererColor) {
        mRenderer = std::make_unique<QSvgRenderer>(recoloured(color));
        mRendererColor = color;
        mHasRenderer = true;
    }
    // The icon owns the renderer, and a call with another colour destroys it, so callers must not
    // keep the pointer. A renderer that failed to load stays cached and gives null again for the
    // same colour.
    return mRenderer->isValid() ? mRenderer.get() : nullptr;
}
