#include "SvgIcon.h"

#include <QSvgRenderer>
#include <QXmlStreamReader>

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

bool saysDisplayNone(const QXmlStreamAttributes& attributes)
{
    if (attributes.value(QLatin1String("display")).trimmed() == QLatin1String("none")) {
        return true;
    }
    const auto declarations = attributes.value(QLatin1String("style")).split(QLatin1Char(';'));
    for (const auto& declaration : declarations) {
        const auto colon = declaration.indexOf(QLatin1Char(':'));
        if (colon > 0 && declaration.left(colon).trimmed() == QLatin1String("display")
            && declaration.mid(colon + 1).trimmed() == QLatin1String("none")) {
            return true;
        }
    }
    return false;
}

// [start, end) of the root element's start tag: the first tag after the XML declaration, comments,
// processing instructions and the document type (whose internal subset may hold tags of its own).
std::optional<std::pair<qsizetype, qsizetype>> rootTagSpan(const QString& text)
{
    qsizetype at = 0;
    while ((at = text.indexOf(QLatin1Char('<'), at)) >= 0) {
        if (text.mid(at, 4) == QLatin1String("<!--")) {
            const auto close = text.indexOf(QLatin1String("-->"), at + 4);
            if (close < 0) {
                return std::nullopt;
            }
            at = close + 3;
        } else if (text.mid(at, 2) == QLatin1String("<?")) {
            const auto close = text.indexOf(QLatin1String("?>"), at + 2);
            if (close < 0) {
                return std::nullopt;
            }
            at = close + 2;
        } else if (text.mid(at, 2) == QLatin1String("<!")) {
            int depth = 0;
            qsizetype i = at + 2;
            for (; i < text.size(); ++i) {
                const QChar c = text.at(i);
                if (c == QLatin1Char('[')) {
                    ++depth;
                } else if (c == QLatin1Char(']')) {
                    --depth;
                } else if (c == QLatin1Char('>') && depth == 0) {
                    break;
                }
            }
            at = i + 1;
        } else {
            QChar quote;
            for (qsizetype i = at + 1; i < text.size(); ++i) {
                const QChar c = text.at(i);
                if (!quote.isNull()) {
                    if (c == quote) {
                        quote = QChar();
                    }
                } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                    quote = c;
                } else if (c == QLatin1Char('>')) {
                    return std::make_pair(at, i + 1);
                }
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

QString rootHead(const QXmlStreamReader& reader)
{
    QString head = QLatin1Char('<') + reader.qualifiedName().toString();
    for (const auto& declaration : reader.namespaceDeclarations()) {
        head += declaration.prefix().isEmpty() ? QStringLiteral(" xmlns=\"")
                                               : QStringLiteral(" xmlns:%1=\"").arg(declaration.prefix());
        head += declaration.namespaceUri().toString().toHtmlEscaped() + QLatin1Char('"');
    }
    for (const auto& attribute : reader.attributes()) {
        const bool fill = attribute.namespaceUri().isEmpty()
                          && (attribute.name() == QLatin1String("fill")
                              || attribute.name() == QLatin1String("fill-opacity"));
        if (!fill) {
            head += QLatin1Char(' ') + attribute.qualifiedName().toString() + QStringLiteral("=\"")
                    + attribute.value().toString().toHtmlEscaped() + QLatin1Char('"');
        }
    }
    return head;
}

} // namespace

SvgIcon::~SvgIcon() = default;

std::unique_ptr<SvgIcon> SvgIcon::parse(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    QXmlStreamReader reader(text);
    std::unique_ptr<SvgIcon> icon(new SvgIcon());
    icon->mBytes = bytes;
    int depth = 0;
    bool sawRoot = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            ++depth;
            if (depth == 1) {
                if (reader.name() != QLatin1String("svg")) {
                    return nullptr;
                }
                sawRoot = true;
                icon->mRootHead = rootHead(reader);
            } else if (depth == 2 && isDrawable(reader)) {
                if (++icon->mDrawableCount == 1) {
                    icon->mHidden = saysDisplayNone(reader.attributes());
                }
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    if (reader.hasError() || !sawRoot) {
        return nullptr;
    }
    const auto span = rootTagSpan(text);
    if (!span) {
        return nullptr;
    }
    icon->mBefore = text.left(span->first);
    const QString tag = text.mid(span->first, span->second - span->first);
    const bool selfClosing = tag.endsWith(QLatin1String("/>"));
    icon->mAfter = (selfClosing ? QStringLiteral("/>") : QStringLiteral(">")) + text.mid(span->second);
    return icon;
}

QByteArray SvgIcon::recoloured(const QColor& color) const
{
    const QString fill = color.isValid() ? color.name(QColor::HexRgb) : QStringLiteral("#000000");
    const double opacity = color.isValid() ? color.alphaF() : 0.0;
    const QString attributes =
        QStringLiteral(" fill=\"%1\" fill-opacity=\"%2\"").arg(fill, QString::number(opacity, 'g', 6));
    return (mBefore + mRootHead + attributes + mAfter).toUtf8();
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
