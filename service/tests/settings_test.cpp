#include "service/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/codepage.h"
#include "testsupport/temp_dir.h"
#include "transfer/nxparcel.h"

namespace {

void Write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(Settings, ReadsEveryKey) {
    qv::test::TempDir dir;
    Write(dir / "qvreg.ini",
          "; deployment\n[Service]\nServiceHost = 10.0.0.5\nServicePhoneNo=13900000000\n"
          "ResetPassword=4321\nParcelKey=abc\nAnsiCodePage=1252\nBulkTimeoutSec=1800\n"
          "JournalRetentionDays=30\n");
    auto r = service::LoadSettings(dir.path());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.settings.serviceHost, "10.0.0.5");
    EXPECT_EQ(r.settings.servicePhoneNo, "13900000000");
    EXPECT_EQ(r.settings.resetPassword, "4321");
    EXPECT_EQ(r.settings.parcelKey, "abc");
    EXPECT_EQ(r.settings.ansiCodePage, 1252);
    EXPECT_EQ(r.settings.bulkTimeoutSec, 1800);
    EXPECT_EQ(r.settings.journalRetentionDays, 30);
}

TEST(Settings, DefaultsThenSystemThenUserThenBesideTheProgram) {
    qv::test::TempDir program;
    qv::test::TempDir config;
    qv::test::TempDir system;
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    auto defaults = service::LoadSettings(program.path(), system.path());
    ASSERT_TRUE(defaults.ok);
    EXPECT_EQ(defaults.settings.serviceHost, "127.0.0.1");
    EXPECT_EQ(defaults.settings.servicePhoneNo, "");
    EXPECT_EQ(defaults.settings.resetPassword, "");
    EXPECT_EQ(defaults.settings.ansiCodePage, 936);
    EXPECT_EQ(defaults.settings.bulkTimeoutSec, 600);
    EXPECT_TRUE(defaults.settings.source.empty());

    Write(system / "qvreg.ini", "[Service]\nServiceHost=system.example\n");
    auto installed = service::LoadSettings(program.path(), system.path());
    ASSERT_TRUE(installed.ok) << installed.error;
    EXPECT_EQ(installed.settings.serviceHost, "system.example");

    Write(config / "qvreg/qvreg.ini", "[Service]\nServiceHost=central.example\n");
    auto user = service::LoadSettings(program.path(), system.path());
    ASSERT_TRUE(user.ok) << user.error;
    EXPECT_EQ(user.settings.serviceHost, "central.example");

    Write(program / "qvreg.ini", "[Service]\nServiceHost=beside.example\n");
    auto beside = service::LoadSettings(program.path(), system.path());
    ASSERT_TRUE(beside.ok) << beside.error;
    EXPECT_EQ(beside.settings.serviceHost, "beside.example");
    unsetenv("XDG_CONFIG_HOME");
}

TEST(Settings, ReportsEveryMalformedValue) {
    const std::pair<const char*, const char*> cases[] = {
        {"[Service]\nServiceHost=a/b\n", ":2: ServiceHost"},
        {"[Service]\nResetPassword=12345\n", ":2: ResetPassword must be four digits"},
        {"[Service]\nResetPassword=12a4\n", ":2: ResetPassword"},
        {"[Service]\nServicePhoneNo=139-0000\n", ":2: ServicePhoneNo"},
        {"[Service]\nAnsiCodePage=77777\n", ":2: AnsiCodePage"},
        {"[Service]\nBulkTimeoutSec=0\n", ":2: BulkTimeoutSec must be 1 to 86400"},
        {"[Service]\nBulkTimeoutSec=86401\n", ":2: BulkTimeoutSec"},
        {"[Service]\nBulkTimeoutSec=10m\n", ":2: BulkTimeoutSec"},
        {"[Service]\nJournalRetentionDays=-1\n", ":2: JournalRetentionDays"},
        {"[Service]\nServiceHst=x\n", ":2: unknown setting ServiceHst"},
        {"ServiceHost=x\n", ":1: setting outside"},
        {"[Service\n", ":1: malformed section"},
        {"[Other]\n", ":1: unknown section"},
        {"[Service]\nServiceHost\n", ":2: expected KEY=VALUE"},
        {"[Service]\nServiceHost=a\nServiceHost=b\n", ":3: ServiceHost is set twice"},
    };
    qv::test::TempDir dir;
    for (const auto& [text, expected] : cases) {
        Write(dir / "qvreg.ini", text);
        auto r = service::LoadSettingsFile(dir / "qvreg.ini");
        EXPECT_FALSE(r.ok) << text;
        EXPECT_NE(r.error.find(expected), std::string::npos) << r.error;
    }
}

// The library counts UTF-16 code units: a CJK character is one, a character beyond the BMP two.
TEST(Settings, ParcelKeyFollowsTheParcelLibrarysLengthRule) {
    auto repeat = [](const std::string& unit, int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += unit;
        return s;
    };
    const std::string cjk = "键";
    const std::string emoji = "\xF0\x9F\x94\x91";
    const std::pair<std::string, bool> cases[] = {
        {"k", true},
        {repeat("k", 56), true},
        {repeat(cjk, 56), true},
        {repeat("k", 54) + emoji, true},
        {"", false},
        {repeat("k", 57), false},
        {repeat(cjk, 57), false},
        {repeat("k", 55) + emoji, false},
    };
    const std::string shipped = nx::DefaultEncryptKey();
    qv::test::TempDir dir;
    for (const auto& [key, accepted] : cases) {
        Write(dir / "qvreg.ini", "[Service]\nServiceHost=central\nParcelKey=" + key + "\n");
        auto r = service::LoadSettingsFile(dir / "qvreg.ini");
        ASSERT_EQ(r.ok, accepted) << key << " " << r.error;
        if (accepted) {
            // An accepted key must reach the library, not leave the old one in force.
            service::ApplySettings(r.settings);
            EXPECT_EQ(nx::DefaultEncryptKey(), key);
        } else {
            EXPECT_EQ(r.error,
                      (dir / "qvreg.ini").string() + ":3: ParcelKey must hold 1 to 56 characters");
        }
    }
    service::ApplySettings(service::ServiceSettings{});
    EXPECT_EQ(nx::DefaultEncryptKey(), shipped);
}

TEST(Settings, ApplyingSetsTheLibrariesBelow) {
    const std::string shipped = nx::DefaultEncryptKey();
    service::ServiceSettings s;
    s.parcelKey = "site-key";
    s.ansiCodePage = 1252;
    service::ApplySettings(s);
    EXPECT_EQ(nx::DefaultEncryptKey(), "site-key");
    EXPECT_EQ(platform::SystemAnsiCodePage(), 1252);
    service::ApplySettings(service::ServiceSettings{});
    EXPECT_EQ(nx::DefaultEncryptKey(), shipped);
    EXPECT_EQ(platform::SystemAnsiCodePage(), 936);
}

TEST(Settings, AddressesUsePort1880) {
    service::ServiceSettings s;
    s.serviceHost = "central";
    service::ApplySettings(s);
    EXPECT_EQ(service::RegistrationServiceUrl(), "http://central:1880/qvRegApi.asq");
    EXPECT_EQ(service::DataServiceUrl(), "http://central:1880/qvSellGetDataApi.asq");
    EXPECT_EQ(service::StoreServiceUrl("10.1.1.1"), "http://10.1.1.1:1880/qvSellMangerApi.asq");
    EXPECT_EQ(service::UploadServiceUrl("10.1.1.1"), "http://10.1.1.1:1880/upfile.asq");
    EXPECT_EQ(service::CloudDataUrl("s1"), "http://s1:1880/qvSellGetDataApi.asq");
    EXPECT_EQ(service::CloudRegistrationUrl("s1"), "http://s1:1880/qvRegApi.asq");
    service::ApplySettings(service::ServiceSettings{});
}

}  // namespace
