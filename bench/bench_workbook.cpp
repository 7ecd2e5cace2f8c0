// Excel workbooks: reading a 100,000-row store workbook, ours against xlsx2csv and openpyxl's
// read-only mode on the same file in the same run, our peak memory while reading, and writing
// the 100,000-merchant export. With --benchmark_min_time (make bench-smoke) a small workbook
// only checks that everything still runs.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_table.h"
#include "bulk/xlsx_reader.h"
#include "bulk/xlsx_writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bulk::SheetContent Stores(int rows) {
    bulk::SheetContent sheet;
    sheet.name = "门店";
    sheet.columns = {{"门店编码", bulk::ColumnType::kText, 12, {}},
                     {"门店名称", bulk::ColumnType::kText, 16, {}},
                     {"门店年费", bulk::ColumnType::kMoney, 10, {}},
                     {"到期时间", bulk::ColumnType::kDateTime, 20, {}}};
    char code[16];
    for (int r = 0; r < rows; ++r) {
        std::snprintf(code, sizeof code, "0001%04d", r % 10000);
        sheet.rows.push_back({code, "门店 " + std::to_string(r),
                              std::to_string(36 + r % 400) + ".5", "2030-12-31 23:59:59"});
    }
    return sheet;
}

bulk::SheetContent Merchants(int rows) {
    bulk::SheetContent sheet;
    sheet.name = "商户";
    for (const char* name :
         {"soft_bb", "user_phone", "user_name", "mall_name", "address", "nf_money", "creat_time",
          "last_login_time", "bz_memo", "partner_phone", "partner_name", "user_ip", "db_name"})
        sheet.columns.push_back({name, bulk::ColumnType::kText, 14, {}});
    sheet.columns[5].type = bulk::ColumnType::kMoney;
    sheet.columns[6].type = sheet.columns[7].type = bulk::ColumnType::kDateTime;
    for (int r = 0; r < rows; ++r) {
        const std::string phone = std::to_string(13900000000LL + r);
        sheet.rows.push_back({"零售", phone, "联系人" + std::to_string(r),
                              "商户 " + std::to_string(r), "科技园路 " + std::to_string(r) + " 号",
                              "365.00", "2026-01-02 03:04:05", "2026-06-30 18:00:00", "",
                              "13800000000", "合作伙伴", "127.0.0.2",
                              "db_" + std::to_string(r % 100)});
    }
    return sheet;
}

// Runs command through the shell; the seconds it took, or -1 when it failed.
double TimeCommand(const std::string& command) {
    const Clock::time_point start = Clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    return Seconds(start);
}

// Our read in a process of its own, for its peak memory (kB); -1 on failure.
long ReadPeakKb(const char* self, const fs::path& file) {
    const pid_t pid = fork();
    if (pid == 0) {
        execl(self, self, "--read-child", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--read-child") {
        const bulk::WorkbookRead read = bulk::ReadWorkbook(ReadAll(argv[2]));
        return read.ok ? 0 : 1;
    }
    bool smoke = false;
    for (int i = 1; i < argc; ++i)
        smoke = smoke || std::string(argv[i]).rfind("--benchmark_min_time", 0) == 0;
    const int rows = smoke ? 2000 : 100000;
    const fs::path dir = fs::temp_directory_path() / ("bench_workbook_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "stores.xlsx";

    {
        const bulk::WorkbookBytes book = bulk::WriteWorkbook({Stores(rows)});
        if (!book.ok()) {
            std::fprintf(stderr, "bench_workbook: %s\n", book.error.c_str());
            return 1;
        }
        std::ofstream(file, std::ios::binary) << book.bytes;
    }
    const std::string bytes = ReadAll(file);

    // Ours: the best of three reads of the file's bytes.
    double ours = 1e9;
    for (int i = 0; i < 3; ++i) {
        const Clock::time_point start = Clock::now();
        const bulk::WorkbookRead read = bulk::ReadWorkbook(bytes);
        ours = std::min(ours, Seconds(start));
        if (!read.ok || read.sheet.table.rows.size() != static_cast<std::size_t>(rows)) {
            std::fprintf(stderr, "bench_workbook: read %s\n", read.error.c_str());
            return 1;
        }
    }
    const long peakKb = ReadPeakKb(argv[0], file);
    const double xlsx2csv = TimeCommand("xlsx2csv " + file.string() + " > /dev/null 2>&1");
    const fs::path script = dir / "openpyxl_read.py";
    std::ofstream(script) << "import sys, openpyxl\n"
                             "wb = openpyxl.load_workbook(sys.argv[1], read_only=True)\n"
                             "n = sum(1 for _ in wb.worksheets[0].iter_rows(values_only=True))\n"
                             "sys.exit(0 if n > 1 else 1)\n";
    const double openpyxl =
        TimeCommand("/usr/bin/python3 " + script.string() + " " + file.string() + " 2>/dev/null");

    const std::vector<bulk::SheetContent> merchantList = {Merchants(rows)};
    const Clock::time_point writeStart = Clock::now();
    const bulk::WorkbookBytes merchants = bulk::WriteWorkbook(merchantList);
    const double write = merchants.ok() ? Seconds(writeStart) : -1;
    fs::remove_all(dir);

    const std::string n = smoke ? "2,000" : "100,000";
    qv::bench::SetTableSection("Workbooks (" + n + " rows)");
    qv::bench::TableRow("read the store workbook, ours", ours, "s");
    qv::bench::TableRow("read the store workbook, xlsx2csv", xlsx2csv, "s");
    qv::bench::TableRow("read the store workbook, openpyxl read-only", openpyxl, "s");
    qv::bench::TableRow("read, openpyxl read-only / ours", openpyxl > 0 ? openpyxl / ours : -1, "x",
                        qv::bench::Goal::kAtLeast, 20);
    qv::bench::TableRow("read, xlsx2csv / ours", xlsx2csv > 0 ? xlsx2csv / ours : -1, "x");
    qv::bench::TableRow("read, our peak memory", peakKb > 0 ? peakKb / 1024.0 : -1, "MB",
                        qv::bench::Goal::kAtMost, 200);
    qv::bench::TableRow("write the merchant export", write, "s", qv::bench::Goal::kAtMost, 3);
    return 0;
}
