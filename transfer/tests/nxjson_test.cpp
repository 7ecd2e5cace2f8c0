#include "transfer/NXJson.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <regex>

namespace {

using nx::Boolean_;
using nx::NULL_;
using nx::TNXJsonAbstractObject;

// A value class that keeps the base's behaviour.
class Plain : public TNXJsonAbstractObject {
public:
    const char* ClassName() const override { return "TPlain"; }
};

class DerivedNull : public NULL_ {};

std::string AddressText(const void* p) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*" PRIXPTR, static_cast<int>(2 * sizeof(void*)),
                  reinterpret_cast<std::uintptr_t>(p));
    return buffer;
}

TEST(JsonValues, EqualityIsIdentity) {
    EXPECT_EQ(Boolean_::valueOf(true), Boolean_::TRUE_());
    EXPECT_EQ(Boolean_::valueOf(false), Boolean_::FALSE_());
    EXPECT_TRUE(Boolean_::valueOf(true)->equals(Boolean_::valueOf(true)));
    EXPECT_FALSE(Boolean_::TRUE_()->equals(Boolean_::FALSE_()));
    EXPECT_TRUE(Boolean_::TRUE_()->boolValue());
    EXPECT_FALSE(Boolean_::FALSE_()->boolValue());

    Boolean_ a(true), b(true);
    EXPECT_FALSE(a.equals(&b));
    EXPECT_FALSE(a.equals(Boolean_::TRUE_()));
    EXPECT_TRUE(a.equals(&a));
    EXPECT_FALSE(a.equals(nullptr));
}

TEST(JsonValues, NullEqualsNullAndEveryNull) {
    NULL_ n, other;
    DerivedNull derived;
    EXPECT_TRUE(n.equals(nullptr));
    EXPECT_TRUE(n.equals(&n));
    EXPECT_TRUE(n.equals(&other));
    EXPECT_TRUE(n.equals(&derived));
    EXPECT_FALSE(n.equals(Boolean_::FALSE_()));
    EXPECT_FALSE(Boolean_::FALSE_()->equals(&n));
}

TEST(JsonValues, InstanceOfAcceptsAnyValue) {
    NULL_ n;
    Plain p;
    EXPECT_TRUE(n.instanceOf(Boolean_::TRUE_()));
    EXPECT_TRUE(Boolean_::TRUE_()->instanceOf(&n));
    EXPECT_TRUE(p.instanceOf(&p));
    EXPECT_FALSE(n.instanceOf(nullptr));
}

TEST(JsonValues, CloneMakesNewBooleansOnly) {
    auto clone = Boolean_::TRUE_()->Clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_FALSE(clone->equals(Boolean_::TRUE_()));
    auto* cloned = dynamic_cast<Boolean_*>(clone.get());
    ASSERT_NE(cloned, nullptr);
    EXPECT_TRUE(cloned->boolValue());
    EXPECT_FALSE(dynamic_cast<Boolean_&>(*Boolean_(false).Clone()).boolValue());

    NULL_ n;
    Plain p;
    for (const TNXJsonAbstractObject* v : {static_cast<const TNXJsonAbstractObject*>(&n),
                                           static_cast<const TNXJsonAbstractObject*>(&p)}) {
        try {
            v->Clone();
            ADD_FAILURE() << "Clone did not raise";
        } catch (const nx::NotImplmentedFeature& e) {
            EXPECT_STREQ(e.what(), "Not imp");
            EXPECT_STREQ(e.ClassName(), "NotImplmentedFeature");
        }
    }
}

TEST(JsonValues, PrintsJsonOrClassAndAddress) {
    EXPECT_EQ(Boolean_::TRUE_()->toString(), "true");
    EXPECT_EQ(Boolean_(false).toString(), "false");
    EXPECT_EQ(NULL_().toString(), "null");

    Plain p;
    const std::string text = p.toString();
    EXPECT_EQ(text, "TPlain <" + AddressText(&p) + ">");
    EXPECT_TRUE(std::regex_match(
        text, std::regex("TPlain <[0-9A-F]{" + std::to_string(2 * sizeof(void*)) + "}>")))
        << text;
}

TEST(JsonValues, HashIsStablePerObject) {
    Plain p;
    EXPECT_EQ(p.hash(), p.hash());
    EXPECT_EQ(Boolean_::TRUE_()->hash(), Boolean_::valueOf(true)->hash());
    EXPECT_NE(Boolean_::TRUE_()->hash(), Boolean_::FALSE_()->hash());
}

}  // namespace
