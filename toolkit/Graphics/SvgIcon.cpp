#include "SvgIcon.h"

#include <QSvgRenderer>
#include <QXmlStreamReader>

#include <algorithm>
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
    const auto uri = reader.namespaceUri();
    return (uri.isEmpty() || uri == kSvgNamespace) && names.contains(reader.name().toString());
}

// The style attribute's value for `property`, if it declares one.
std::optional<QString> styleValue(const QXmlStreamAttributes& attributes, QLatin1String property)
{
    const auto declarations = attributes.value(QLatin1String("style")).split(QLatin1Char(';'));
    for (const auto& declaration : declarations) {
        const auto colon = declaration.indexOf(QLatin1Char(':'));
        if (colon > 0 && declaration.left(colon).trimmed() == property) {
            return declaration.mid(colon + 1).trimmed().toString();
        }
    }
    return std::nullopt;
}

bool declares(const QXmlStreamAttributes& attributes, QLatin1String property)
{
    return attributes.hasAttribute(property) || styleValue(attributes, property).has_value();
}

bool isRootFill(const QXmlStreamAttribute& attribute)
{
    return attribute.namespaceUri().isEmpty()
           && (attribute.name() == QLatin1String("fill") || attribute.name() == QLatin1String("fill-opacity"));
}

// The root's start tag without its fill attributes and without its closing '>' (or "/>").
QString rootHeadWithoutFill(const QXmlStreamReader& reader)
{
    QString head = QLatin1Char('<') + reader.qualifiedName().toString();
    for (const auto& declaration : reader.namespaceDeclarations()) {
        head += declaration.prefix().isEmpty() ? QStringLiteral(" xmlns=\"")
                                               : QStringLiteral(" xmlns:%1=\"").arg(declaration.prefix());
        head += declaration.namespaceUri().toString().toHtmlEscaped() + QLatin1Char('"');
    }
    for (const auto& attribute : reader.attributes()) {
        if (!isRootFill(attribute)) {
            head += QLatin1Char(' ') + attribute.qualifiedName().toString() + QStringLiteral("=\"")
                    + attribute.value().toString().toHtmlEscaped() + QLatin1Char('"');
        }
    }
    return head;
}

// Where a start tag's attributes end: before its '>' or "/>". The reader stands right after the tag.
qsizetype attributesEnd(const QString& text, const QXmlStreamReader& reader)
{
    const qsizetype tagEnd = reader.characterOffset();
    return tagEnd >= 2 && text.at(tagEnd - 2) == QLatin1Char('/') ? tagEnd - 2 : tagEnd - 1;
}

// The renderer reads the bytes and decodes them as their declaration says. The scan below reads
// them decoded as UTF-8 whatever the file declares, so a file the renderer would read differently
// (another encoding, an unknown one, a declaration naming it twice) or not at all is not taken.
bool readsAsUtf8(const QByteArray& bytes)
{
    QXmlStreamReader reader(bytes);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartDocument && !reader.documentEncoding().isEmpty()
            && reader.documentEncoding().compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) != 0) {
            return false;
        }
    }
    return !reader.hasError();
}

} // namespace

SvgIcon::~SvgIcon() = default;

std::unique_ptr<SvgIcon> SvgIcon::parse(const QByteArray& bytes)
{
    if (!readsAsUtf8(bytes)) {
        return nullptr;
    }
    // Icons are UTF-8; reading the decoded text keeps the reader's offsets indexes into it.
    const QString text = QString::fromUtf8(bytes);
    QXmlStreamReader reader(text);
    std::unique_ptr<SvgIcon> icon(new SvgIcon());
    icon->mBytes = bytes;
    // The text is copied with two kinds of change: the root's own fill attributes go, and a shape
    // with a fill of its own gets fill-opacity 1, since fill-opacity is inherited like fill and
    // must fade only the shapes that take the colour.
    QString copy;
    copy.reserve(text.size() + 64);
    qsizetype copied = 0;
    qsizetype colourAt = -1;
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            continue;
        }
        if (reader.tokenType() != QXmlStreamReader::StartElement) {
            continue;
        }
        ++depth;
        const QXmlStreamAttributes attributes = reader.attributes();
        const qsizetype insertAt = attributesEnd(text, reader);
        if (depth == 1) {
            if (reader.name() != QLatin1String("svg")) {
                return nullptr;
            }
            const bool ownFill = std::any_of(attributes.begin(), attributes.end(), isRootFill);
            if (ownFill) {
                const qsizetype tagStart = text.lastIndexOf(QLatin1Char('<'), insertAt);
                copy += QStringView(text).mid(copied, tagStart - copied);
                copy += rootHeadWithoutFill(reader);
            } else {
                copy += QStringView(text).mid(copied, insertAt - copied);
            }
            copied = insertAt;
            colourAt = copy.size();
            continue;
        }
        if (depth == 2 && isDrawable(reader) && ++icon->mDrawableCount == 1) {
            icon->mHidden = attributes.value(QLatin1String("display")).trimmed() == QLatin1String("none")
                            || styleValue(attributes, QLatin1String("display")) == QStringLiteral("none");
        }
        if (declares(attributes, QLatin1String("fill")) && !declares(attributes, QLatin1String("fill-opacity"))) {
            copy += QStringView(text).mid(copied, insertAt - copied);
            copy += QStringLiteral(" fill-opacity=\"1\"");
            copied = insertAt;
        }
    }
    if (reader.hasError() || colourAt < 0) {
        return nullptr;
    }
    copy += QStringView(text).mid(copied);
    icon->mBefore = copy.left(colourAt);
    icon->mAfter = copy.mid(colourAt);
    return icon;
}

QByteArray SvgIcon::recoloured(const QColor& color) const
{
    const QString fill = color.isValid() ? color.name(QColor::HexRgb) : QStringLiteral("#000000");
    const double opacity = color.isValid() ? color.alphaF() : 0.0;
    const QString attributes =
        QStringLiteral(" fill=\"%1\" fill-opacity=\"%2\"").arg(fill, QString::number(opacity, 'g', 6));
    return (mBefore + attributes + mAfter).toUtf8();
}

QSvgRenderer* SvgIcon::rendererFor(const QColor& color) const
{
    if (!mHasRenderer || color != mRendererColor) {
        mRenderer = std::make_unique<QSvgRenderer>(recoloured(color));
        mRendererColor = color;
        mHasRenderer = true;
    }
    return mRenderer->isValid() ? mRenderer.get() : nullptr;
}
