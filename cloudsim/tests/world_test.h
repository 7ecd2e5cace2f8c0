#pragma once

// A test suite over one demo world served in-process, with the tool's settings pointed at it.

#include <gtest/gtest.h>

#include <string>

#include "cloudsim/cloudsim_fixture.h"
#include "service/partner_login.h"
#include "service/settings.h"

namespace cloudsim {

class WorldTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        world_ = new CloudsimWorld();
        service::ApplySettings(world_->ToolSettings());
    }
    static void TearDownTestSuite() {
        delete world_;
        world_ = nullptr;
    }

    static service::PartnerSession LoginAs(const std::string& role) {
        service::PartnerSession session;
        const DemoLogin& login = world_->Login(role);
        auto outcome = service::PartnerLogin(login.phone, login.password, session);
        EXPECT_EQ(outcome.status, service::LoginStatus::kLoggedIn) << outcome.message;
        return session;
    }

    inline static CloudsimWorld* world_ = nullptr;
};

}  // namespace cloudsim
