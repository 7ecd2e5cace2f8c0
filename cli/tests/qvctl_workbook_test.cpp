// qvctl and Excel: templates, workbook imports with their result and failed-rows files, the
// lists as workbooks, and hostile workbooks refused before anything is sent. Files are checked
// with openpyxl and LibreOffice, which no one here wrote.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cloudsim/cloudsim_fixture.h"
#include "testsupport/files.h"
#include "testsupport/fixtures.h"
#include "testsupport/process.h"
#include "testsupport/temp_dir.h"
#include "testsupport/zip_forge.h"

namespace {

namespace fs = std::filesystem;
using qv::test::RunProcess;

// Bumped on every line the simulated world logs; the hostile-workbook test reads it before and
// after each run, so an unchanged count is its evidence that nothing was sent.
std::atomic<int> requests{0};

class QvctlWorkbookTest : public ::testing::Test {
protected:
    // Builds one simulated world and one temporary folder for the whole suite, and every test
    // shares the config and password files written here. temp_ must be set before Dir() is called.
    // setenv replaces any inherited XDG_STATE_HOME for this process and the qvctl children it
    // starts.
    static void SetUpTestSuite() {
        cloudsim::CloudsimWorld::Options options;
        options.log = [](const std::string&) { ++requests; };
        world_ = new cloudsim::CloudsimWorld(options);
        temp_ = new qv::test::TempDir;
        // The journal of the writes made here, in the suite's folder.
        setenv("XDG_STATE_HOME", Dir().c_str(), 1);
        std::ofstream(Dir() / "qvreg.ini")
            << "[Service]\nServiceHost=" << world_->CentralAddress()
            << "\nServicePhoneNo=" << world_->OperatorPhone() << "\n";
        std::ofstream(Dir() / "password") << world_->Login("partner").password << "\n";
    }
    // Deletes the folder before the world, the reverse of the order they were made in.
    static void TearDownTestSuite() {
        delete temp_;
        delete world_;
    }
    static const fs::path& Dir() { return temp_->path(); }
    static std::string At(const std::string& name) { return (Dir() / name).string(); }

    // Appends the config file, the partner's phone and the password file after the given
    // arguments, so callers pass only the command and its operands.
    static std::vector<std::string> Login(std::vector<std::string> args) {
        for (const std::string& a :
             {std::string("--config"), At("qvreg.ini"), std::string("--phone"),
              world_->Login("partner").phone, std::string("--password-file"), At("password")})
            args.push_back(a);
        return args;
    }

    // Skips the first line of the merchant list and returns the second comma-separated column of
    // the line after it; e.g. "x,M01,y" yields "M01". With no newline in the output, npos plus one
    // wraps to 0 and the whole output is used.
    static std::string FirstMerchant() {
        auto list = RunProcess(QVCTL_PATH, Login({"merchants", "list", "--all"}));
        EXPECT_EQ(list.exitCode, 0) << list.err;
        const std::string line = list.out.substr(list.out.find('\n') + 1);
        const std::size_t comma = line.find(',');
        return line.substr(comma + 1, line.find(',', comma + 1) - comma - 1);
    }

    // A Python program given the file as sys.argv[1]; its output, or FAILED and why.
    static std::string Python(const std::string& file, const std::string& code) {
        std::ofstream(Dir() / "check.py") << "import sys, openpyxl\n" << code;
        const std::string command =
            "/usr/bin/python3 " + At("check.py") + " " + file + " > " + At("py.txt") + " 2>&1";
        const int status = std::system(command.c_str());
        return (status == 0 ? "" : "FAILED ") + qv::test::ReadFile(Dir() / "py.txt");
    }

    // LibreOffice's reading of each workbook's first sheet, saved as CSV (UTF-8, comma) into
    // lo/; false when LibreOffice is not installed.
    static bool LibreOfficeCsv(const std::vector<std::string>& names) {
        // command -v exits nonzero when soffice is not on the PATH.
        if (std::system("command -v soffice >/dev/null 2>&1") != 0) return false;
        // The profile lives under the suite folder, and the command runs from Dir(), so the names
        // are relative and each output lands in Dir()/lo under the same base name with a csv
        // extension.
        std::string command =
            "cd " + Dir().string() + " && soffice -env:UserInstallation=file://" +
            At("lo-profile") +
            " --headless --convert-to csv:\"Text - txt - csv (StarCalc)\":44,34,76"
            " --outdir lo";
        for (const std::string& name : names)
            command += " " + name;
        // A failed conversion is reported as a test failure, yet true is still returned and
        // callers go on to read the CSV files.
        EXPECT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0);
        return true;
    }
    static std::string LoCsv(const std::string& name) {
        return qv::test::ReadFile(Dir() / "lo" / name);
    }

    static cloudsim::CloudsimWorld* world_;
    static qv::test::TempDir* temp_;
};

cloudsim::CloudsimWorld* QvctlWorkbookTest::world_ = nullptr;
qv::test::TempDir* QvctlWorkbookTest::temp_ = nullptr;

TEST_F(QvctlWorkbookTest, TheFourTemplatesOpenInOpenpyxlAndLibreOffice) {
    const std::vector<std::vector<std::string>> commands = {
        {"merchants", "template", "--out", At("merchants.xlsx")},
        {"stores", "template", "--out", At("stores.xlsx")},
        {"payments", "template", "fubei", "--out", At("fubei.xlsx")},
        {"payments", "template", "suixingfu", "--out", At("suixingfu.xlsx")},
    };
    for (const auto& args : commands) {
        auto made = RunProcess(QVCTL_PATH, args);
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    // openpyxl: the sheets, the header in the window's labels and nothing below it.
    const std::string headers =
        Python(Dir().string(),
               "import os\n"
               "for name in ['merchants', 'stores', 'fubei', 'suixingfu']:\n"
               "    wb = openpyxl.load_workbook(os.path.join(sys.argv[1], name + '.xlsx'))\n"
               "    ws = wb.worksheets[0]\n"
               "    print(name, wb.sheetnames[1], ws.max_row, ','.join(c.value for c in ws[1]))\n");
    EXPECT_EQ(
        headers,
        "merchants 说明 1 软件版本,所属行业,手机号码,门店名称,联系人名,主要经营,所属省,所属市,"
        "所属区,门店地址,主页网址,广告网址,副屏广告统一管理,硬件商城,硬件采购打开独立浏览器,"
        "全部费用\n"
        "stores 说明 1 门店编码,门店名称,门店年费,到期时间\n"
        "fubei 说明 1 门店编码,老板姓名,老板电话,门店 ID,付呗AppID,AppSecret,备注信息\n"
        "suixingfu 说明 1 门店编码,老板姓名,老板电话,商户编码,代理商orgId,备注信息\n");
    // Column A of rows 2 to 5 on the 说明 sheet must list the four store headers in order.
    EXPECT_EQ(Python(At("stores.xlsx"),
                     "wb = openpyxl.load_workbook(sys.argv[1])\n"
                     "print([r[0].value for r in wb['说明'].iter_rows(min_row=2, max_row=5)])\n"),
              "['门店编码', '门店名称', '门店年费', '到期时间']\n");

    if (!LibreOfficeCsv({"merchants.xlsx", "stores.xlsx", "fubei.xlsx", "suixingfu.xlsx"}))
        GTEST_SKIP() << "LibreOffice is not installed";
    std::string seen;
    for (const char* name : {"merchants", "stores", "fubei", "suixingfu"})
        seen += std::string(name) + " " + LoCsv(std::string(name) + ".csv");
    // The same headers, as openpyxl saw them, less its sheet names and row counts.
    std::string wanted;
    std::istringstream lines(headers);
    for (std::string line; std::getline(lines, line);) {
        // The marker is 10 bytes in UTF-8 (three spaces, two three-byte characters and the digit),
        // so substr(sheet + 10) starts at the first header; lines without the marker are left out.
        const std::size_t sheet = line.find(" 说明 1 ");
        if (sheet != std::string::npos)
            wanted += line.substr(0, sheet) + " " + line.substr(sheet + 10) + "\n";
    }
    EXPECT_EQ(seen, wanted);
}

TEST_F(QvctlWorkbookTest, AWorkbookImportWritesResultAndFailedRowsAndTheMendedRowsImport) {
    const std::string merchant = FirstMerchant();
    // Written by openpyxl as a person would: codes as text, fees and a date as numbers.
    ASSERT_EQ(Python(At("in.xlsx"),
                     "import datetime\n"
                     "wb = openpyxl.Workbook()\n"
                     "ws = wb.active\n"
                     "ws.append(['门店编码', '门店名称', '门店年费', '到期时间'])\n"
                     "ws.append(['00013801', '表格一店', 365, datetime.date(2030, 12, 31)])\n"
                     "ws.append(['00013802', '表格二店', 36.5, None])\n"
                     "ws.append(['00013803', '表格三店', 12.345, None])\n"
                     "ws.append(['00013804', '表格四店', None, '2030/1/5'])\n"
                     "ws['D2'].number_format = 'yyyy-mm-dd'\n"
                     "wb.save(sys.argv[1])\n"),
              "");
    auto first = RunProcess(QVCTL_PATH, Login({"stores", "import", merchant, At("in.xlsx"), "--out",
                                               At("result.xlsx"), "--failed", At("failed.xlsx")}));
    // Status 1 comes from one refused row out of four: the 12.345 fee with three decimals, as the
    // result file below shows.
    EXPECT_EQ(first.exitCode, 1) << first.err;
    EXPECT_NE(first.err.find("成功 3，失败 1"), std::string::npos) << first.err;
    // The result copies the input with 结果 and 说明 columns added and a bold header; the refused
    // row's first cell is filled FFFFE2DE while the others keep 00000000.
    EXPECT_EQ(Python(At("result.xlsx"),
                     "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                     "print([c.value for c in ws[1]], ws['A1'].font.b)\n"
                     "for row in ws.iter_rows(min_row=2):\n"
                     "    print(row[0].value, row[4].value, row[0].fill.fgColor.rgb)\n"),
              "['门店编码', '门店名称', '门店年费', '到期时间', '结果', '说明'] True\n"
              "00013801 成功 00000000\n00013802 成功 00000000\n"
              "00013803 失败 FFFFE2DE\n00013804 成功 00000000\n");
    // The failed row mended in Excel's place by openpyxl, then imported as it is.
    EXPECT_EQ(Python(At("failed.xlsx"),
                     "wb = openpyxl.load_workbook(sys.argv[1])\n"
                     "ws = wb.active\n"
                     "print(ws.max_row, ws['A2'].value, ws['E2'].value[:2])\n"
                     "ws['C2'] = 36.55\n"
                     "wb.save(sys.argv[1])\n"),
              "2 00013803 失败\n");
    // LibreOffice must read the typed date as a date and the text date as written. The failed file
    // must carry just its header and the mended row, with the reason after 失败：.
    if (LibreOfficeCsv({"result.xlsx", "failed.xlsx"})) {
        EXPECT_EQ(LoCsv("result.csv"),
                  "门店编码,门店名称,门店年费,到期时间,结果,说明\n"
                  "00013801,表格一店,365,2030-12-31,成功,操作成功！\n"
                  "00013802,表格二店,36.5,,成功,操作成功！\n"
                  "00013803,表格三店,12.345,,失败,门店年费格式不正确\n"
                  "00013804,表格四店,,2030/1/5,成功,操作成功！\n");
        EXPECT_EQ(LoCsv("failed.csv"),
                  "门店编码,门店名称,门店年费,到期时间,说明\n"
                  "00013803,表格三店,36.55,,失败：门店年费格式不正确\n");
    }
    // Here only a failed-rows file is requested. A .csv path gets CSV with a UTF-8 byte-order mark
    // and CRLF line ends, and holding nothing but the header shows that the mended row imported.
    auto again = RunProcess(QVCTL_PATH, Login({"stores", "import", merchant, At("failed.xlsx"),
                                               "--failed", At("failed-again.csv")}));
    EXPECT_EQ(again.exitCode, 0) << again.err << again.out;
    EXPECT_EQ(qv::test::ReadFile(Dir() / "failed-again.csv"),
              "\xEF\xBB\xBF门店编码,门店名称,门店年费,到期时间,说明\r\n");
}

TEST_F(QvctlWorkbookTest, ListsAsWorkbooksKeepPhonesAsTextAndMoneyAsNumbers) {
    const std::string merchant = FirstMerchant();
    // openpyxl checks types by header name in the first data row: phones as strings, money as
    // numbers formatted 0.00, creation times as datetimes.
    auto merchants = RunProcess(QVCTL_PATH, Login({"merchants", "list", "--all", "--format", "xlsx",
                                                   "--out", At("merchants-list.xlsx")}));
    ASSERT_EQ(merchants.exitCode, 0) << merchants.err;
    EXPECT_EQ(Python(At("merchants-list.xlsx"),
                     "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                     "head = [c.value for c in ws[1]]\n"
                     "row = {h: c for h, c in zip(head, ws[2])}\n"
                     "print(type(row['user_phone'].value).__name__)\n"
                     "print(isinstance(row['nf_money'].value, (int, float)), "
                     "row['nf_money'].number_format)\n"
                     "print(type(row['creat_time'].value).__name__)\n"),
              "str\nTrue 0.00\ndatetime\n");
    auto stores = RunProcess(QVCTL_PATH, Login({"stores", "list", merchant, "--format", "xlsx",
                                                "--out", At("stores-list.xlsx")}));
    ASSERT_EQ(stores.exitCode, 0) << stores.err;
    // Every mall_id cell below the header must be a string, so codes keep their leading zeros.
    const std::string seen = Python(At("stores-list.xlsx"),
                                    "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                                    "head = [c.value for c in ws[1]]\n"
                                    "print('mall_id' in head)\n"
                                    "col = head.index('mall_id')\n"
                                    "print(all(isinstance(r[col].value, str) for r in "
                                    "ws.iter_rows(min_row=2)))\n");
    EXPECT_EQ(seen, "True\nTrue\n");
    if (LibreOfficeCsv({"merchants-list.xlsx", "stores-list.xlsx"})) {
        // The phones and codes as they are, the amounts with two decimals.
        const std::string merchantsCsv = LoCsv("merchants-list.csv");
        // rfind(prefix, 0) == 0 tests that the CSV starts with this header prefix.
        EXPECT_EQ(merchantsCsv.rfind("soft_bb,user_phone,user_name,mall_name,address,nf_money,", 0),
                  0u);
        EXPECT_NE(merchantsCsv.find(",1"), std::string::npos);
        const std::string storesCsv = LoCsv("stores-list.csv");
        EXPECT_NE(storesCsv.find("mall_id"), std::string::npos);
        // A line starting with 0001 shows LibreOffice kept a store code's leading zeros.
        EXPECT_NE(storesCsv.find("\n0001"), std::string::npos) << storesCsv;
    }
    // A workbook is no text for a terminal.
    EXPECT_EQ(
        RunProcess(QVCTL_PATH, Login({"stores", "list", merchant, "--format", "xlsx"})).exitCode,
        2);
}

// Runs qvctl with a deadline and reports its peak memory.
struct Bounded {
    // Stays -1 when the child ended by a signal rather than by exiting.
    int exitCode = -1;
    // False only when SIGALRM killed the child.
    bool inTime = false;
    // Peak resident set size from wait4's rusage, which Linux reports in kilobytes.
    long maxRssKb = 0;
    std::string err;
};
// Forks and execs qvctl with standard output discarded and standard error sent to errFile, then
// waits with wait4 to collect both the status and the resource use.
Bounded RunBounded(const std::vector<std::string>& args, const fs::path& errFile) {
    Bounded result;
    const pid_t pid = fork();
    if (pid == 0) {
        // execv takes non-const char pointers, hence the casts; the list must end with the null
        // pointer execv requires.
        std::vector<char*> argv{const_cast<char*>(QVCTL_PATH)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // Exit code 127 marks a failed redirection or exec, which the caller then sees as a wrong
        // status.
        if (!freopen(errFile.c_str(), "w", stderr) || !freopen("/dev/null", "w", stdout))
            _exit(127);
        // A pending alarm survives execv, and SIGALRM's default action ends the process.
        alarm(10);  // the deadline: a run still going is killed and counts as late
        execv(QVCTL_PATH, argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // Waiting on this one pid collects only this child's status and rusage.
    wait4(pid, &status, 0, &usage);
    result.inTime = !(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    result.maxRssKb = usage.ru_maxrss;
    result.err = qv::test::ReadFile(errFile);
    return result;
}

TEST_F(QvctlWorkbookTest, HostileWorkbooksExitOneWithOneLineSendingNothing) {
    const std::string good =
        qv::test::ReadFile(qv::test::FixturePath("workbooks/stores-openpyxl.xlsx"));
    // A minimal workbook whose one cell refers to shared string 0. Its shared-strings part
    // declares nested entities: l0 is 30 characters and each of l1 to l9 holds ten references to
    // the level below, so &l9; would expand to 30 × 10^9 characters.
    qv::test::WorkbookParts entities;
    entities.sheetData = "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>";
    std::string lol = "<!ENTITY l0 \"lollollollollollollollollollol\">";
    for (int i = 1; i <= 9; ++i)
        lol += "<!ENTITY l" + std::to_string(i) + " \"" + [&] {
            std::string ten;
            for (int k = 0; k < 10; ++k)
                ten += "&l" + std::to_string(i - 1) + ";";
            return ten;
        }() + "\">";
    entities.extra = {{"xl/sharedStrings.xml", "<?xml version=\"1.0\"?><!DOCTYPE sst [" + lol +
                                                   "]><sst><si><t>&l9;</t></si></sst>"}};
    // The five inputs are two bombs of 1536 << 20 bytes (1.5 GiB, far above the memory bound
    // below), the entity workbook, a valid workbook cut to its first two thirds, and CSV text
    // under an .xlsx name.
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"bomb.xlsx", qv::test::WorkbookBomb(std::uint64_t{1536} << 20)},
        {"lying-bomb.xlsx", qv::test::WorkbookBomb(std::uint64_t{1536} << 20, 4096)},
        {"laughs.xlsx", qv::test::MinimalWorkbook(entities)},
        {"cut.xlsx", good.substr(0, good.size() * 2 / 3)},
        {"text.xlsx", "门店编码,门店名称\n00010001,一号店\n"},
    };
    // Listing merchants itself makes requests, so it runs before the loop, and each file takes its
    // own count in before.
    const std::string merchant = FirstMerchant();
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        qv::test::WriteFile(Dir() / f.name, f.bytes);
        const int before = requests;
        const Bounded run =
            RunBounded(Login({"stores", "import", merchant, At(f.name)}), Dir() / "err.txt");
        // Each run must finish before the 10-second alarm, exit 1, peak under 300 * 1024 KB (300
        // MiB), print one line naming the file, and leave requests unchanged.
        EXPECT_TRUE(run.inTime);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_LT(run.maxRssKb, 300 * 1024);
        EXPECT_EQ(qv::test::LineCount(run.err), 1u) << run.err;
        EXPECT_NE(run.err.find(f.name), std::string::npos) << run.err;
        EXPECT_EQ(requests, before);
    }
}

}  // namespace
