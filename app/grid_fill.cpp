#include "app/grid_fill.h"

#include <array>
#include <exception>
#include <vector>

#include "service/text.h"

namespace app {
namespace {

// The last few texts of a column, handed out again instead of a new copy: lists repeat
// themselves down a column (the partner, the server, the edition), and a shared string costs
// neither an allocation nor memory of its own.
class RecentTexts {
public:
    template <typename Unit>
    const QString* Find(qsizetype n, Unit unit) const {
        for (const QString& s : texts_) {
            if (s.size() != n || s.isEmpty()) continue;
            const QChar* chars = s.constData();
            qsizetype i = 0;
            while (i < n && chars[i].unicode() == unit(i))
                ++i;
            if (i == n) return &s;
        }
        return nullptr;
    }
    const QString& Keep(QString text) {
        QString& slot = texts_[next_];
        next_ = (next_ + 1) % texts_.size();
        slot = std::move(text);
        return slot;
    }

private:
    std::array<QString, 4> texts_;
    size_t next_ = 0;
};

// A wide-string value as AsString, Trim and the UTF-8 decoding give it, without the trip
// through UTF-8: code units up to U+0020 go at both ends (Trim on the UTF-8 form cuts the
// same characters), and a surrogate without its partner becomes U+FFFD.
QString WideText(std::string_view bytes, RecentTexts& recent) {
    auto unit = [&bytes](size_t i) {
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    };
    size_t begin = 0;
    size_t end = bytes.size() / 2;
    while (begin < end && unit(begin) <= 0x20)
        ++begin;
    while (end > begin && unit(end - 1) <= 0x20)
        --end;
    if (begin == end) return QString::fromStdString(std::string());
    const auto n = static_cast<qsizetype>(end - begin);
    // Equal units give equal texts, lone surrogates included.
    if (const QString* same =
            recent.Find(n, [&](qsizetype i) { return unit(begin + static_cast<size_t>(i)); }))
        return *same;
    QString text(n, Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < n; ++i)
        out[i] = QChar(unit(begin + static_cast<size_t>(i)));
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = out[i].unicode();
        if (u < 0xD800 || u >= 0xE000) continue;
        if (u < 0xDC00 && i + 1 < n && out[i + 1].unicode() >= 0xDC00 &&
            out[i + 1].unicode() < 0xE000) {
            ++i;
            continue;
        }
        out[i] = QChar(QChar::ReplacementCharacter);
    }
    return recent.Keep(std::move(text));
}

QString Text(const platform::Field& field, RecentTexts& recent) {
    if (field.Descriptor().type == platform::PacketType::kUnicode)
        return WideText(field.RawBytes(), recent);
    const std::string value = field.AsString();
    const std::string_view trimmed = service::TrimView(value);
    QString text = QString::fromUtf8(trimmed.data(), static_cast<qsizetype>(trimmed.size()));
    if (text.isEmpty()) return text;
    if (const QString* same =
            recent.Find(text.size(), [&text](qsizetype i) { return text.at(i).unicode(); }))
        return *same;
    return recent.Keep(std::move(text));
}

}  // namespace

QString ColumnFieldName(const GridColumn& column, int from) {
    return column.name.mid(from - 1);
}

QString BuildColumnList(const QvGrid& view, int from) {
    QStringList names;
    for (int c = view.ColumnCount() - 1; c >= 0; --c)
        names << ColumnFieldName(view.Column(c), from);
    return names.join(u',');
}

void FillGridFromDataSet(platform::ClientDataSet& dataSet, QvGrid& view, std::string& result,
                         int from) {
    // assign, not = "0": GCC 12 warns falsely (-Wrestrict) on the latter at -O3.
    result.assign(1, '0');
    try {
        if (dataSet.IsEmpty()) {
            result.assign(1, '1');
            return;
        }
        const int columns = view.ColumnCount();
        std::vector<platform::Field*> fields;
        std::vector<bool> currency;
        for (int c = 0; c < columns; ++c) {
            const std::string name = ColumnFieldName(view.Column(c), from).toStdString();
            platform::Field* field = dataSet.FindField(name);
            if (!field) {
                result = std::string(service::kMissingFieldText) + name;
                return;
            }
            fields.push_back(field);
            currency.push_back(view.Column(c).type == ValueType::kCurrency);
        }
        std::vector<RecentTexts> recent(static_cast<size_t>(columns));
        for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
            const int row = view.AppendRow();
            for (int c = 0; c < columns; ++c) {
                const auto i = static_cast<size_t>(c);
                const platform::Field& field = *fields[i];
                if (currency[i]) {
                    view.SetValue(row, c, CurrencyCell(field));
                } else {
                    view.SetValue(row, c, Text(field, recent[i]));
                }
            }
        }
        result.assign(1, '1');
    } catch (const std::exception& e) {
        result = e.what();
    }
}

}  // namespace app
