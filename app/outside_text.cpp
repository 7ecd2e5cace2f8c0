#include "app/outside_text.h"

#include <QDebug>

namespace app {

Q_LOGGING_CATEGORY(outsideTextLog, "qvreg.outside")

namespace {

constexpr char16_t kIsolateStart = 0x2068;  // FSI: direction from the text's own first letter
constexpr char16_t kIsolateEnd = 0x2069;    // PDI

bool IsControl(char16_t u) {
    return u < 0x20 || (u >= 0x7f && u <= 0x9f) || u == 0x061c || u == 0x200e || u == 0x200f ||
           (u >= 0x2028 && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
}

void AppendEscaped(QString& out, QStringView text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!IsControl(u)) {
            out += c;
            continue;
        }
        const char16_t escape[] = {u'\\',
                                   u'u',
                                   static_cast<char16_t>(kHex[(u >> 12) & 15]),
                                   static_cast<char16_t>(kHex[(u >> 8) & 15]),
                                   static_cast<char16_t>(kHex[(u >> 4) & 15]),
                                   static_cast<char16_t>(kHex[u & 15])};
        out.append(reinterpret_cast<const QChar*>(escape), 6);
    }
}

// Where to cut text after at most n characters, not inside a surrogate pair.
qsizetype CutAt(QStringView text, qsizetype n) {
    if (text.size() <= n) return text.size();
    if (text.at(n - 1).isHighSurrogate()) return n - 1;
    return n;
}

// A letter written right to left, or a digit that joins such text: only these can turn the
// program's own text around an outside one.
bool TurnsDirection(QStringView text) {
    for (const QChar c : text) {
        switch (c.direction()) {
            case QChar::DirR:
            case QChar::DirAL:
            case QChar::DirAN:
                return true;
            default:
                break;
        }
    }
    return false;
}

qsizetype CharacterCount(QStringView text) {
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (!text.at(i).isLowSurrogate() || i == 0 || !text.at(i - 1).isHighSurrogate()) ++count;
    return count;
}

}  // namespace

bool HasControls(QStringView text) {
    for (const QChar c : text)
        if (IsControl(c.unicode())) return true;
    return false;
}

QString EscapedOutsideText(QStringView text) {
    if (!HasControls(text)) return text.toString();
    QString out;
    out.reserve(text.size() + 16);
    AppendEscaped(out, text);
    return out;
}

QString OutsideText(QStringView text) {
    const qsizetype cut = CutAt(text, kShownOutsideChars);
    const QStringView shown = text.left(cut);
    // Text in one direction without controls lays out the same with or without isolates; it
    // keeps its plain form for copying.
    const bool isolate = HasControls(shown) || TurnsDirection(shown);
    QString out;
    out.reserve(shown.size() + 40);
    if (isolate) out += QChar(kIsolateStart);
    AppendEscaped(out, shown);
    if (isolate) out += QChar(kIsolateEnd);
    if (cut < text.size()) {
        const qsizetype rest = CharacterCount(text.mid(cut));
        out += QStringLiteral("…（其余 %1 字已写入日志）").arg(rest);
        qCInfo(outsideTextLog).noquote() << EscapedOutsideText(text);
    }
    return out;
}

QString OutsideText(std::string_view utf8) {
    return OutsideText(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

}  // namespace app
