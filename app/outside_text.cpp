#include "app/outside_text.h"

#include <QDebug>
#include <QThreadPool>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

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

QString WithWrapPlaces(QStringView text) {
    constexpr char16_t kZeroWidthSpace = 0x200b;
    QString out;
    out.reserve(text.size() + text.size() / kLongestUnbrokenRun + 1);
    qsizetype run = 0;
    for (const QChar c : text) {
        const bool wraps = c.isSpace() || c.unicode() == kZeroWidthSpace;
        // Never between the halves of a pair of surrogates.
        if (!wraps && run >= kLongestUnbrokenRun && !c.isLowSurrogate()) {
            out += QChar(kZeroWidthSpace);
            run = 0;
        }
        out += c;
        run = wraps ? 0 : run + 1;
    }
    return out;
}

namespace {

// The whole text to the log, escaped, off the calling thread: writing fifty megabytes must
// not hold up the prompt that says they were written.
template <typename Text>
void LogWhole(Text text) {
    QThreadPool::globalInstance()->start([text = std::move(text)]() {
        QString whole;
        if constexpr (std::is_same_v<Text, QString>) {
            whole = text;
        } else {
            whole = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        }
        qCInfo(outsideTextLog).noquote() << EscapedOutsideText(whole);
    });
}

// Characters of UTF-8 text: its bytes less the continuation bytes (10xxxxxx), eight at a time.
qsizetype Utf8CharacterCount(std::string_view utf8) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    std::size_t continuation = 0;
    std::size_t i = 0;
    for (; i + 8 <= utf8.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, utf8.data() + i, 8);
        continuation += static_cast<std::size_t>(std::popcount(w & ~(w << 1) & kHigh));
    }
    for (; i < utf8.size(); ++i)
        continuation += (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80 ? 1 : 0;
    return static_cast<qsizetype>(utf8.size() - continuation);
}

// shown (at most kShownOutsideChars characters) as the user sees it, with the note of how
// many characters follow.
QString Shown(QStringView shown, qsizetype rest) {
    // Text in one direction without controls lays out the same with or without isolates; it
    // keeps its plain form for copying.
    const bool isolate = HasControls(shown) || TurnsDirection(shown);
    QString out;
    out.reserve(shown.size() + 40);
    if (isolate) out += QChar(kIsolateStart);
    AppendEscaped(out, shown);
    if (isolate) out += QChar(kIsolateEnd);
    if (rest > 0) out += QStringLiteral("…（其余 %1 字已写入日志）").arg(rest);
    return out;
}

}  // namespace

QString OutsideText(QStringView text) {
    const qsizetype cut = CutAt(text, kShownOutsideChars);
    if (cut == text.size()) return Shown(text, 0);
    LogWhole(text.toString());
    return Shown(text.left(cut), CharacterCount(text.mid(cut)));
}

QString OutsideText(std::string_view utf8) {
    // Only what is shown is converted: four bytes are enough for any character.
    constexpr std::size_t kEnoughBytes = kShownOutsideChars * 4;
    if (utf8.size() <= kEnoughBytes)
        return OutsideText(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
    std::size_t head = kEnoughBytes;
    while (head > 0 && (static_cast<unsigned char>(utf8[head]) & 0xC0) == 0x80)
        --head;
    const QString first = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(head));
    const qsizetype cut = CutAt(first, kShownOutsideChars);
    const qsizetype rest =
        CharacterCount(QStringView(first).mid(cut)) + Utf8CharacterCount(utf8.substr(head));
    LogWhole(std::string(utf8));
    return Shown(QStringView(first).left(cut), rest);
}

}  // namespace app
