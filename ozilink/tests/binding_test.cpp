#include "OziAPIDyn.h"
#include "standin/standin_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ozilink;

namespace {

class Binding : public testing::Test {
protected:
    void SetUp() override { OziAPIDynLoad(); }
    void TearDown() override { OziAPIDynRelease(); }
};

struct Click {
    double lat, lon;
    std::string name;
};
// recordClick is a plain function with no state of its own, so clicks land in this global, which
// SetUp empties.
std::vector<Click> g_clicks;

// A null name pointer, or a pointer to a null string, is recorded as an empty name.
void OZICALL recordClick(int, double lat, double lon, int, int, int, int, int, char** name) {
    g_clicks.push_back({lat, lon, name && *name ? *name : ""});
}

class WithLibrary : public Binding {
protected:
    void SetUp() override {
        // Loading comes first, because the standin functions look only for a library that is
        // already loaded. The assertions after it end the setup before a failed lookup is called
        // through a null pointer.
        Binding::SetUp();
        ASSERT_TRUE(LinkLoaded());
        ASSERT_TRUE(standin::present());
        standin::reset();
        standin::addDatum("Pulkovo 1942 (2)", 0.5, -0.25);
        g_clicks.clear();
    }
    // Counts the conversion requests in the journal, refused ones included; rfind from position 0
    // matches only at the start of an entry.
    static int conversions() {
        int n = 0;
        for (const auto& e : standin::journal())
            n += e.rfind("oziConvertDatum", 0) == 0;
        return n;
    }
};

TEST_F(WithLibrary, AvailabilityIsAskedEachTime) {
    EXPECT_EQ(WGS84Name(), "WGS 84");
    EXPECT_TRUE(OziAvailable());
    standin::setRunning(false);
    EXPECT_FALSE(OziAvailable());
    EXPECT_FALSE(OziKnowsDatum("Pulkovo 1942 (2)"));
    standin::setRunning(true);
    EXPECT_TRUE(OziAvailable());
}

TEST_F(WithLibrary, KnowsDatumAsksTheLibraryEvenForWgs84) {
    EXPECT_TRUE(OziKnowsDatum("Pulkovo 1942 (2)"));
    EXPECT_FALSE(OziKnowsDatum("Tokyo"));
    EXPECT_TRUE(OziKnowsDatum("WGS 84"));
    // One journal entry for each question above: neither the refused datum nor WGS 84 itself is
    // answered without the library.
    EXPECT_EQ(conversions(), 3);
    EXPECT_EQ(standin::journal().back(), "oziConvertDatum WGS 84 -> WGS 84");
}

TEST_F(WithLibrary, ConvertToWgs84ShortCircuitsOnlyTheExactName) {
    double lat = 55, lon = 37;
    EXPECT_TRUE(ConvertToWGS84("WGS 84", lat, lon));
    // The exact name succeeds without a library call, while each near spelling below costs one
    // refused call, giving 3.
    EXPECT_EQ(conversions(), 0);
    for (const char* other : {"WGS84", "wgs 84", "WGS 84 "}) {
        EXPECT_FALSE(ConvertToWGS84(other, lat, lon)) << other;
    }
    EXPECT_EQ(conversions(), 3);
    EXPECT_TRUE(ConvertToWGS84("Pulkovo 1942 (2)", lat, lon));
    // The registered shift is added: 55 + 0.5 = 55.5 and 37 - 0.25 = 36.75.
    EXPECT_DOUBLE_EQ(lat, 55.5);
    EXPECT_DOUBLE_EQ(lon, 36.75);
}

TEST_F(WithLibrary, ConvertFromMapDatum) {
    double lat = 10, lon = 20;
    standin::setMapDatum("WGS 84");
    EXPECT_TRUE(ConvertFromOziMapDatum(lat, lon));
    EXPECT_EQ(conversions(), 0);
    standin::setMapDatum("Pulkovo 1942 (2)");
    EXPECT_TRUE(ConvertFromOziMapDatum(lat, lon));
    EXPECT_DOUBLE_EQ(lat, 10.5);
    EXPECT_DOUBLE_EQ(lon, 19.75);
    EXPECT_EQ(standin::journal().back(), "oziConvertDatum Pulkovo 1942 (2) -> WGS 84");
    standin::setRunning(false);
    EXPECT_FALSE(ConvertFromOziMapDatum(lat, lon));
    // The refused conversion leaves the result of the previous one, 10 + 0.5, in place.
    EXPECT_DOUBLE_EQ(lat, 10.5);
}

TEST_F(WithLibrary, CreateWaypointPassesEveryArgumentInPlace) {
    // Latitude, longitude, altitude and date all differ, so two swapped arguments would show up
    // below.
    EXPECT_EQ(CreateWaypoint("Point01", 0, "", 55.75, 37.5, -777.0, 46000.0), 1);
    const auto wps = standin::waypoints();
    ASSERT_EQ(wps.size(), 1u);
    const auto& w = wps[0];
    EXPECT_STREQ(w.name, "Point01");
    EXPECT_EQ(w.symbol, 0);
    EXPECT_DOUBLE_EQ(w.lat, 55.75);
    EXPECT_DOUBLE_EQ(w.lon, 37.5);
    EXPECT_DOUBLE_EQ(w.altitude, -777.0);
    EXPECT_DOUBLE_EQ(w.date, 46000.0);
    for (int v : w.fixed7to11)
        EXPECT_EQ(v, -1);
    EXPECT_EQ(w.fixed12, 0);
    EXPECT_STREQ(w.description, "");
    for (int v : w.fixed14to16)
        EXPECT_EQ(v, -1);
}

TEST_F(WithLibrary, ObjectClicksReachTheRoutineUntilStopped) {
    EXPECT_TRUE(StartObjectClicks(recordClick));
    EXPECT_TRUE(standin::click(55.1, 37.2, "Church"));
    ASSERT_EQ(g_clicks.size(), 1u);
    EXPECT_DOUBLE_EQ(g_clicks[0].lat, 55.1);
    EXPECT_DOUBLE_EQ(g_clicks[0].lon, 37.2);
    EXPECT_EQ(g_clicks[0].name, "Church");
    EXPECT_TRUE(StopObjectClicks());
    EXPECT_FALSE(standin::click(1, 2, "x"));
    standin::setRunning(false);
    EXPECT_FALSE(StartObjectClicks(recordClick)); // a negative answer is false
    EXPECT_FALSE(StopObjectClicks());
}

using WithoutLibrary = Binding;

// The alias gives these tests a group name of their own on the plain fixture, whose setup does not
// insist on a library. Even "WGS 84" is refused here, and the coordinates must come back
// untouched.
TEST_F(WithoutLibrary, EveryOperationAnswersFalse) {
    EXPECT_FALSE(LinkLoaded());
    EXPECT_EQ(WGS84Name(), "WGS 84");
    double lat = 1, lon = 2;
    EXPECT_FALSE(OziAvailable());
    EXPECT_FALSE(OziKnowsDatum("WGS 84"));
    EXPECT_FALSE(ConvertToWGS84("WGS 84", lat, lon));
    EXPECT_FALSE(ConvertToWGS84("Pulkovo 1942 (2)", lat, lon));
    EXPECT_FALSE(ConvertFromOziMapDatum(lat, lon));
    EXPECT_EQ(CreateWaypoint("P", 0, "", 1, 2, 3, 4), 0);
    EXPECT_FALSE(StartObjectClicks(recordClick));
    EXPECT_FALSE(StopObjectClicks());
    EXPECT_EQ(lat, 1);
    EXPECT_EQ(lon, 2);
}

using LackingEntries = Binding;

TEST_F(LackingEntries, MissingEntryPointsAnswerFalseAndOthersWork) {
    ASSERT_TRUE(LinkLoaded());
    standin::reset();
    EXPECT_TRUE(OziAvailable());
    EXPECT_FALSE(OziKnowsDatum("Pulkovo 1942 (2)"));
    double lat = 1, lon = 2;
    // Succeeds although conversion is unavailable, because the exact name needs no library call.
    EXPECT_TRUE(ConvertToWGS84("WGS 84", lat, lon));
    EXPECT_FALSE(ConvertToWGS84("Pulkovo 1942 (2)", lat, lon));
    standin::setMapDatum("Pulkovo 1942 (2)");
    EXPECT_FALSE(ConvertFromOziMapDatum(lat, lon));
    EXPECT_TRUE(StartObjectClicks(recordClick));
    EXPECT_FALSE(StopObjectClicks());
    EXPECT_EQ(CreateWaypoint("P", 0, "", 1, 2, 3, 4), 1);
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
