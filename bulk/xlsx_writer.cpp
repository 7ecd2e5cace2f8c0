/*
 * Writes a list of sheet contents into an .xlsx workbook and returns the file's bytes. Because
 * libxlsxwriter writes to a path, WriteWorkbook makes a private temporary folder, has a Writer
 * register every sheet, write them all and close, then reads the file back. Writer keeps one
 * number format per column type, plain and highlighted, and for each cell turns money and date
 * text into real numbers and dates, writing anything else as text. Columns with choices get a list
 * validation, held either in the validation itself or on a hidden sheet. Only the first error is
 * kept, and Close reports it.
 */
#include "bulk/xlsx_writer.h"

#include <stdlib.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace bulk {
namespace {

// FittingWidth measures only this many leading rows, so a very long sheet costs no more to size
// than this.
constexpr std::size_t kWidthSample = 2000;  // rows looked at to fit a column
constexpr double kMinWidth = 8, kMaxWidth = 60;
// Background fill of highlighted rows.
constexpr lxw_color_t kHighlight = 0xFFE2DE;
// Excel's limit on a list validation's own text is 255 characters; libxlsxwriter's buffer for
// it holds 255 bytes, so the bytes are counted.
constexpr std::size_t kListLimit = 255;

// A number as a whole cell holds it: digits, one point, an optional sign; nothing else.
std::optional<double> MoneyValue(const std::string& text) {
    if (text.empty()) return std::nullopt;
    double value = 0;
    // chars_format::fixed refuses an exponent and the end check refuses trailing text, so "12.50"
    // gives 12.5 while "1e3" or "12.5元" stay text.
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// yyyy-MM-dd, optionally followed by HH:mm:ss.
std::optional<lxw_datetime> DateValue(const std::string& text) {
    lxw_datetime when{};
    int consumed = 0;
    // %n records how many characters were used, so a match must use the whole text: "2024-03-05"
    // uses 10, "2024-03-05 08:30:00" uses 19. The empty branches only let a match fall through to
    // the range check.
    if (text.size() == 10 &&
        std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &when.year, &when.month, &when.day, &consumed) ==
            3 &&
        consumed == 10) {
    } else if (text.size() == 19 &&
               std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%lf%n", &when.year, &when.month,
                           &when.day, &when.hour, &when.min, &when.sec, &consumed) == 6 &&
               consumed == 19) {
    } else {
        return std::nullopt;
    }
    // Excel's default date system starts in 1900, so earlier years stay text.
    if (when.year < 1900 || when.month < 1 || when.month > 12 || when.day < 1 || when.day > 31 ||
        when.hour > 23 || when.min > 59 || when.sec >= 60)
        return std::nullopt;
    return when;
}

// Characters as Excel measures a column: wide (CJK) characters count two.
double DisplayWidth(const std::string& text) {
    double width = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // UTF-8 continuation bytes (10xxxxxx) add nothing; a lead byte of 0xE0 or more counts two,
        // so "金额" measures 4 and "abc" 3.
        if ((c & 0xC0) == 0x80) continue;
        width += c >= 0xE0 ? 2 : 1;
    }
    return width;
}

// Each choice's bytes plus one for its separator: {"是","否"} gives 3+1+3+1 = 8.
std::size_t ListLength(const std::vector<std::string>& choices) {
    std::size_t length = 0;
    for (const std::string& choice : choices)
        length += choice.size() + 1;
    return length;
}

class Writer {
public:
    explicit Writer(const std::string& path) {
        lxw_workbook_options options{};
        // In constant-memory mode rows must be written in increasing order, which is why
        // WriteSheet writes the header first and then each row once, in order.
        options.constant_memory = LXW_TRUE;
        workbook_ = workbook_new_opt(path.c_str(), &options);
        if (!workbook_) return;
        header_ = workbook_add_format(workbook_);
        format_set_bold(header_);
        format_set_num_format(header_, "@");
        // formats_[highlighted][type] is indexed by the column type's integer value, which picks
        // the number format from kFormats in that order.
        for (int highlighted = 0; highlighted < 2; ++highlighted) {
            for (int type = 0; type < 4; ++type) {
                lxw_format* format = workbook_add_format(workbook_);
                static const char* kFormats[] = {"@", "0.00", "yyyy-mm-dd", "yyyy-mm-dd hh:mm:ss"};
                format_set_num_format(format, kFormats[type]);
                if (highlighted) {
                    format_set_bg_color(format, kHighlight);
                    format_set_pattern(format, LXW_PATTERN_SOLID);
                }
                formats_[highlighted][type] = format;
            }
        }
    }
    ~Writer() {
        // A workbook not closed on purpose is closed, and so written, all the same.
        if (workbook_) workbook_close(workbook_);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool Opened() const { return workbook_ != nullptr; }

    // Lists too long for a validation's own text live on a hidden sheet added last.
    void AddSheet(const SheetContent& content) {
        lxw_worksheet* sheet = workbook_add_worksheet(workbook_, content.name.c_str());
        if (!sheet) {
            Fail("工作表名称不正确：" + content.name);
            return;
        }
        // Only a pointer is kept, so each SheetContent must outlive WriteAll.
        sheets_.push_back({sheet, &content});
    }

    void WriteAll() {
        for (const auto& [sheet, content] : sheets_)
            WriteSheet(sheet, *content);
        if (!lists_.empty()) {
            // Added after every other sheet so it is last; column c holds lists_[c], matching the
            // letter Validate put in its formula.
            lxw_worksheet* sheet = workbook_add_worksheet(workbook_, "选项");
            worksheet_hide(sheet);
            for (std::size_t c = 0; c < lists_.size(); ++c)
                for (std::size_t r = 0; r < lists_[c].size(); ++r)
                    Check(worksheet_write_string(sheet, static_cast<lxw_row_t>(r),
                                                 static_cast<lxw_col_t>(c), lists_[c][r].c_str(),
                                                 nullptr));
        }
    }

    std::string Close() {
        if (!workbook_) return error_;
        const lxw_error closed = workbook_close(workbook_);
        // Cleared so the destructor does not close the workbook a second time.
        workbook_ = nullptr;
        if (closed != LXW_NO_ERROR && error_.empty())
            error_ = std::string("无法写入 Excel 文件（") + lxw_strerror(closed) + "）";
        return error_;
    }

private:
    void Fail(const std::string& error) {
        // The first error wins; later failures are usually its consequences.
        if (error_.empty()) error_ = error;
    }
    void Check(lxw_error result) {
        if (result != LXW_NO_ERROR)
            Fail(std::string("无法写入单元格（") + lxw_strerror(result) + "）");
    }

    void Validate(lxw_worksheet* sheet, const SheetContent& content, lxw_col_t column,
                  const std::vector<std::string>& choices) {
        lxw_data_validation validation{};
        validation.validate = LXW_VALIDATION_TYPE_LIST;
        validation.error_type = LXW_VALIDATION_ERROR_TYPE_STOP;
        std::vector<const char*> items;
        std::string formula;
        // A short list goes inline as a null-terminated array of pointers into choices; the array
        // and formula are locals, alive until the call below.
        if (ListLength(choices) <= kListLimit) {
            for (const std::string& choice : choices)
                items.push_back(choice.c_str());
            items.push_back(nullptr);
            validation.value_list = const_cast<char**>(items.data());
        } else {
            // Long lists get a column on the hidden sheet: the third such list with 40 choices
            // reads "=选项!$C$1:$C$40". WriteSheet stops at 26 lists, so the letter stays within A
            // to Z.
            const std::size_t at = lists_.size();
            lists_.push_back(choices);
            const std::string letter(1, static_cast<char>('A' + at));
            formula = "=选项!$" + letter + "$1:$" + letter + "$" + std::to_string(choices.size());
            validation.validate = LXW_VALIDATION_TYPE_LIST_FORMULA;
            validation.value_formula = formula.data();
        }
        // Rows 1 to validatedRows; row 0 is the header and gets no validation.
        Check(worksheet_data_validation_range(
            sheet, 1, column, static_cast<lxw_row_t>(content.validatedRows), column, &validation));
    }

    void WriteSheet(lxw_worksheet* sheet, const SheetContent& content) {
        for (std::size_t c = 0; c < content.columns.size(); ++c) {
            const SheetColumn& column = content.columns[c];
            const double width =
                column.width > 0 ? column.width : FittingWidth(column, content.rows, c);
            const auto col = static_cast<lxw_col_t>(c);
            // The column's plain format also applies to cells the user types later, so new dates
            // and amounts take the right format.
            Check(worksheet_set_column(sheet, col, col, width,
                                       formats_[0][static_cast<int>(column.type)]));
            // Once 26 long lists are stored, no later column gets a validation, short list or not.
            if (!column.choices.empty() && lists_.size() < 26)
                Validate(sheet, content, col, column.choices);
        }
        // Freezes the first row so the header stays visible while scrolling.
        if (content.freezeHeader) worksheet_freeze_panes(sheet, 1, 0);
        for (std::size_t c = 0; c < content.columns.size(); ++c)
            Check(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c),
                                         content.columns[c].title.c_str(),
                                         content.boldHeader ? header_ : nullptr));
        for (std::size_t r = 0; r < content.rows.size(); ++r) {
            const bool lit = r < content.highlighted.size() && content.highlighted[r];
            const auto row = static_cast<lxw_row_t>(r + 1);
            for (std::size_t c = 0; c < content.columns.size(); ++c) {
                const ColumnType type = content.columns[c].type;
                lxw_format* format = formats_[lit ? 1 : 0][static_cast<int>(type)];
                // Text cells and values that fail to parse use the text format with the same
                // highlight as the row.
                lxw_format* text = formats_[lit ? 1 : 0][0];
                const auto col = static_cast<lxw_col_t>(c);
                const std::string empty;
                // Rows shorter than the header read as empty in their missing columns.
                const std::string& cell = c < content.rows[r].size() ? content.rows[r][c] : empty;
                if (cell.empty()) {
                    // An empty cell is written only on a highlighted row, so the fill still shows;
                    // on other rows it is skipped.
                    if (lit) Check(worksheet_write_blank(sheet, row, col, format));
                    continue;
                }
                if (type == ColumnType::kMoney) {
                    if (const std::optional<double> value = MoneyValue(cell)) {
                        Check(worksheet_write_number(sheet, row, col, *value, format));
                        continue;
                    }
                } else if (type == ColumnType::kDate || type == ColumnType::kDateTime) {
                    if (std::optional<lxw_datetime> when = DateValue(cell)) {
                        // A midnight in a date-and-time column shows as the day only when it is
                        // a date column; the value is the same.
                        Check(worksheet_write_datetime(sheet, row, col, &*when, format));
                        continue;
                    }
                }
                // What is no number or date is kept as it was, as text.
                Check(worksheet_write_string(sheet, row, col, cell.c_str(), text));
            }
        }
    }

    lxw_workbook* workbook_ = nullptr;
    lxw_format* header_ = nullptr;
    lxw_format* formats_[2][4] = {};
    std::vector<std::pair<lxw_worksheet*, const SheetContent*>> sheets_;
    std::vector<std::vector<std::string>> lists_;
    std::string error_;
};

// A private folder for libxlsxwriter, which writes to a path of its own.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/qvxlsx.XXXXXX";
        // mkdtemp replaces XXXXXX in place; on failure path_ stays empty and WriteWorkbook reports
        // it.
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing if removal fails.
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

// Starts from the title, widens date columns to fit their format, takes the widest sampled cell,
// then adds 2 and clamps: a title "备注" (4) with a longest cell of 30 ASCII characters gives 32,
// while a title "ID" with 3-character values gives 5, raised to 8.
double FittingWidth(const SheetColumn& column, const std::vector<std::vector<std::string>>& rows,
                    std::size_t index) {
    double width = DisplayWidth(column.title);
    if (column.type == ColumnType::kDateTime) width = std::max(width, 19.0);
    if (column.type == ColumnType::kDate) width = std::max(width, 10.0);
    const std::size_t sample = std::min(rows.size(), kWidthSample);
    for (std::size_t r = 0; r < sample; ++r)
        if (index < rows[r].size()) width = std::max(width, DisplayWidth(rows[r][index]));
    return std::clamp(width + 2, kMinWidth, kMaxWidth);
}

WorkbookBytes WriteWorkbook(const std::vector<SheetContent>& sheets) {
    WorkbookBytes out;
    TempDir dir;
    if (dir.Path().empty()) {
        out.error = "无法创建临时文件夹";
        return out;
    }
    const std::string path = dir.Path() + "/book.xlsx";
    {
        Writer writer(path);
        if (!writer.Opened()) {
            out.error = "无法创建 Excel 文件";
            return out;
        }
        // A sheet that fails to add is skipped, but the rest are still written; the error surfaces
        // from Close.
        for (const SheetContent& sheet : sheets)
            writer.AddSheet(sheet);
        writer.WriteAll();
        out.error = writer.Close();
    }
    // On an error no bytes are read; leaving the function removes the folder and the file.
    if (!out.ok()) return out;
    std::ifstream file(path, std::ios::binary);
    out.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // Reading to the end sets eofbit, so only other stream failures count as errors.
    if (!file.good() && !file.eof()) out.error = "无法读取写好的 Excel 文件";
    return out;
}

}  // namespace bulk
