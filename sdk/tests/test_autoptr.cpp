// The owning holder gives each object back exactly once and refuses to hand out what it does not hold.
#include "Tarvo/CZtAutoPtr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct IFilter {
    virtual ~IFilter() = default;
};
struct IFilterReleasable : virtual IFilter, Tarvo::IZtReleasable {};
struct IGamma : virtual IFilter {};
struct INoise : virtual IFilter {};

int g_releases = 0;
bool g_throw = false;

struct Gamma : IFilterReleasable, IGamma {
    void Release() override {
        ++g_releases;
        if (g_throw) throw GenICam::RuntimeException("release failed");
    }
};

class AutoPtrTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_releases = 0;
        g_throw = false;
    }
};

using Holder = Tarvo::CZtAutoPtr<IFilterReleasable, IFilter>;

TEST_F(AutoPtrTest, EmptyHolderReleasesNothingAndRefusesAccess) {
    {
        Holder h;
        EXPECT_TRUE(h.IsEmpty());
        try {
            h.Get();
            FAIL();
        } catch (const GenICam::LogicalErrorException& e) {
            EXPECT_STREQ(e.GetDescription(), "NULL pointer dereferenced");
            EXPECT_STREQ(e.GetSourceFileName(), "Tarvo/CZtAutoPtr");
            EXPECT_EQ(e.GetSourceLine(), 190u);
        }
    }
    EXPECT_EQ(g_releases, 0);
}

TEST_F(AutoPtrTest, EveryWayOutOfHoldingReleasesOnce) {
    Gamma a, b;
    {
        Holder h;
        h.Reset(&a);
        EXPECT_EQ(h.Get(), static_cast<IFilter*>(static_cast<IFilterReleasable*>(&a)));
        h.Reset(&b);  // replacing releases the first
        EXPECT_EQ(g_releases, 1);
        h.Reset();  // emptying releases the second
        EXPECT_EQ(g_releases, 2);
        h.Reset(&a);
    }  // destruction releases the third
    EXPECT_EQ(g_releases, 3);
}

TEST_F(AutoPtrTest, FailingReleaseReachesResetButNotTheDestructor) {
    Gamma a;
    Holder h;
    h.Reset(&a);
    g_throw = true;
    EXPECT_THROW(h.Reset(), GenICam::RuntimeException);
    EXPECT_FALSE(h.IsEmpty());  // unchanged after a failed release
    // The destructor drops the same failure silently.
}

TEST_F(AutoPtrTest, CheckedConversion) {
    Gamma a;
    Tarvo::CZtAutoPtr<IFilterReleasable, IGamma> h;
    try {
        h.GetAs<IGamma>();
        FAIL();
    } catch (const GenICam::LogicalErrorException& e) {
        EXPECT_STREQ(e.GetDescription(), "NULL pointer dereferenced");
    }
    h.Reset(&a);
    EXPECT_NE(h.GetAs<IGamma>(), nullptr);
    try {
        h.GetAs<INoise>();  // a filter of another kind
        FAIL();
    } catch (const GenICam::LogicalErrorException& e) {
        EXPECT_STREQ(e.GetDescription(), "Unexpected type in dynamic cast");
        EXPECT_EQ(e.GetSourceLine(), 193u);
    }
    h.Reset();
}

}  // namespace
