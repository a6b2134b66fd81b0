#include "shell/aspect.h"
#include "shell/main_window.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velko::shell {
namespace {

// The first size on a screen whose work area is all of it, and where it is placed: whole on the
// screen, also where the usual minimum of 1088x612 would not fit.
TEST(AspectLock, FirstSizeFromTheMonitor) {
    struct Case {
        double width, height, scale, expect_w, expect_h;
    };
    const Case cases[] = {
        {1920, 1080, 1.0, 1280, 720},      {2560, 1440, 1.0, 1600, 900},   {3840, 2160, 1.0, 1920, 1080},
        {3840, 2160, 1.5, 1600, 900},      {1920, 1080, 1.25, 1280, 720},  {1366, 768, 1.0, 1201.4933, 675.84},
        {1280, 720, 1.0, 1126.4, 633.6},   {1024, 768, 1.0, 1024, 576},    {800, 600, 1.0, 800, 450},
        {1366, 768, 2.0, 672, 378},        {1920, 1080, 0.5, 1280, 720},   {1920, 1080, std::nan(""), 1280, 720},
    };
    for (const Case& c : cases) {
        const double s = std::isnan(c.scale) || c.scale < 1 ? 1 : c.scale;
        const Rect work{0, 0, static_cast<int>(c.width / s), static_cast<int>(c.height / s)};
        const SizeF size = first_size(c.width, c.height, c.scale, fewest_steps(work.width(), work.height()));
        EXPECT_NEAR(size.width, c.expect_w, 0.001) << c.width << "x" << c.height << " @" << c.scale;
        EXPECT_NEAR(size.height, c.expect_h, 0.001) << c.width << "x" << c.height << " @" << c.scale;
        const int w = static_cast<int>(size.width + 0.5), h = static_cast<int>(size.height + 0.5);
        const auto [x, y] = place_on_work_area(work, w, h);
        EXPECT_TRUE(x >= work.left && y >= work.top && x + w <= work.right && y + h <= work.bottom)
            << c.width << "x" << c.height << " @" << c.scale << ": placed at " << x << ", " << y;
    }
}

// 68 steps, or the most that fit where those do not, on a multiple of the scale.
TEST(AspectLock, FewestStepsFitTheWorkArea) {
    struct Case {
        int width, height, scale, expect;
    };
    const Case cases[] = {
        {1920, 1080, 1, 68}, {1088, 612, 1, 68}, {1087, 612, 1, 67}, {1088, 611, 1, 67}, {1024, 768, 1, 64},
        {800, 600, 1, 50},   {1366, 768, 2, 68}, {1000, 500, 2, 54}, {3840, 2160, 3, 69}, {1000, 500, 3, 54},
        {10, 5, 1, 1},       {10, 5, 2, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fewest_steps(c.width, c.height, c.scale), c.expect) << c.width << "x" << c.height << " @" << c.scale;
    }
}

// Every proposal, whoever makes it, from the rectangle the window has now (client rectangles).
TEST(AspectLock, ProposalsSnapToTheNearestStep) {
    struct Case {
        const char* name;
        Rect current, proposed, expect;
    };
    const Rect at{100, 200, 1380, 920};  // 1280 x 720
    const Case cases[] = {
        {"right edge to 1095", at, {100, 200, 1195, 920}, {100, 200, 1188, 812}},
        {"right edge to 1096", at, {100, 200, 1196, 920}, {100, 200, 1204, 821}},
        {"right edge to 1300", at, {100, 200, 1400, 920}, {100, 200, 1396, 929}},
        {"bottom edge to 616", at, {100, 200, 1380, 816}, {100, 200, 1188, 812}},
        {"bottom edge to 617", at, {100, 200, 1380, 817}, {100, 200, 1204, 821}},
        {"bottom edge to 734", at, {100, 200, 1380, 934}, {100, 200, 1412, 938}},
        {"left edge keeps the right", at, {80, 200, 1380, 920}, {84, 200, 1380, 929}},
        {"top edge keeps the bottom", at, {100, 186, 1380, 920}, {100, 182, 1412, 920}},
        {"corner: width grew more", at, {100, 200, 1500, 930}, {100, 200, 1508, 992}},
        {"corner: height grew more", at, {100, 200, 1390, 1000}, {100, 200, 1524, 1001}},
        {"corner: a tie follows width", {0, 0, 1600, 900}, {0, 0, 1584, 909}, {0, 0, 1584, 891}},
        {"top-left corner keeps the bottom right", at, {0, 0, 1380, 920}, {-252, 2, 1380, 920}},
        // Requests for a size alone: the ratio rule, not the floor, and the window stays put even
        // where the window manager has moved it.
        {"request 1088x617", {83, 46, 1171, 658}, {83, 46, 1171, 663}, {83, 46, 1187, 667}},
        {"request 1088x734", {83, 46, 1171, 658}, {83, 46, 1171, 780}, {83, 46, 1395, 784}},
        {"request of the screen's size", {83, 46, 1283, 721}, {0, 0, 1366, 768}, {83, 46, 1443, 811}},
        {"below the minimum", at, {100, 200, 110, 205}, {100, 200, 1188, 812}},
        // A size on a step is taken as it comes, position included (the aspect-maximize).
        {"on a step", at, {40, 2, 1880, 1037}, {40, 2, 1880, 1037}},
    };
    for (const Case& c : cases) EXPECT_EQ(snap_proposal(c.current, c.proposed), c.expect) << c.name;
    // Below a lower floor, as on a 1024x768 work area (64 steps).
    const Rect small{0, 96, 1024, 672};
    EXPECT_EQ(snap_proposal(small, {0, 96, 100, 150}, 1, 64), small);
    EXPECT_EQ(snap_proposal(small, {0, 96, 1000, 672}, 1, 64), small);
    EXPECT_EQ(snap_proposal(small, {0, 96, 960, 672}, 1, 60), (Rect{0, 96, 960, 636}));
    for (int k : {68, 80, 115, 200}) {
        const Rect step{5, 7, 5 + 16 * k, 7 + 9 * k};
        EXPECT_EQ(snap_proposal({0, 0, 1111, 777}, step), step) << k;
    }
}

// At a whole scale only step counts that are multiples of it can be made (the toolkit sizes in
// logical pixels): each proposal ends on the nearest of them, and every answer is a whole number of
// logical pixels that measures 16:9 in physical ones.
TEST(AspectLock, AtAWholeScaleOnlyStepsTheToolkitCanMake) {
    struct Case {
        const char* name;
        int scale;
        Rect current, proposed, expect;
    };
    const Rect big{0, 0, 2560, 1440};  // k = 160 at scale 2
    const Case cases[] = {
        // The first size on a 2560x1440 screen at scale 2: 1126x634 logical asked for.
        {"first size at 2", 2, big, {0, 0, 2252, 1268}, {0, 0, 2240, 1260}},
        {"odd step rounds up at 2", 2, big, {0, 0, 2256, 1269}, {0, 0, 2272, 1278}},
        {"odd step on the way down at 2", 2, big, {0, 0, 2255, 1440}, {0, 0, 2240, 1260}},
        {"height rule at 2", 2, big, {0, 0, 2560, 1269}, {0, 0, 2272, 1278}},
        {"even step taken at 2", 2, big, {20, 40, 20 + 2304, 40 + 1296}, {20, 40, 20 + 2304, 40 + 1296}},
        {"odd step refused at 2", 2, big, {0, 0, 2288, 1287}, {0, 0, 2304, 1296}},
        {"minimum at 2 (physical steps)", 2, big, {0, 0, 100, 100}, {0, 0, 1088, 612}},
        {"minimum at 3", 3, {0, 0, 3840, 2160}, {0, 0, 100, 100}, {0, 0, 1104, 621}},
        {"nearest multiple of 3", 3, {0, 0, 3840, 2160}, {0, 0, 2500, 2160}, {0, 0, 2496, 1404}},
        {"scale 1 keeps every step", 1, big, {0, 0, 2256, 1269}, {0, 0, 2256, 1269}},
        {"scale 0 counts as 1", 0, big, {0, 0, 2256, 1269}, {0, 0, 2256, 1269}},
    };
    for (const Case& c : cases) {
        const Rect out = snap_proposal(c.current, c.proposed, c.scale);
        EXPECT_EQ(out, c.expect) << c.name;
        const int s = std::max(c.scale, 1);
        EXPECT_EQ(out.width() % (16 * s), 0) << c.name;
        EXPECT_EQ(out.width() * 9, out.height() * 16) << c.name;
    }
}

// Centred, unless the window cannot fit: then its top right corner, where the page's title bar and
// its buttons are, stays on the work area.
TEST(AspectLock, PlacementKeepsTheTitleBarOnScreen) {
    struct Case {
        const char* name;
        Rect work;
        int width, height;
        std::pair<int, int> expect;
    };
    const Case cases[] = {
        {"fits", {0, 0, 1366, 768}, 1200, 675, {83, 46}},
        {"fits, offset work area", {100, 30, 2020, 1070}, 1600, 900, {260, 100}},
        {"exactly the work area", {0, 0, 1280, 720}, 1280, 720, {0, 0}},
        // 1366x768 at scale 2 (683x384 logical) with the minimum size of 1088x612.
        {"larger both ways", {0, 0, 683, 384}, 1088, 612, {-405, 0}},
        {"too wide only", {0, 0, 1000, 800}, 1088, 612, {-88, 94}},
        {"too tall only", {0, 24, 1600, 624}, 1088, 612, {256, 24}},
        {"larger, offset work area", {50, 24, 733, 408}, 1088, 612, {-355, 24}},
    };
    for (const Case& c : cases) EXPECT_EQ(place_on_work_area(c.work, c.width, c.height), c.expect) << c.name;
}

TEST(AspectLock, MaximizeFitsTheWorkArea) {
    struct Case {
        Rect work;
        int bw, bh;
        Rect expect;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1040}, 0, 0, {40, 2, 1880, 1037}},
        {{100, 50, 2020, 1090}, 0, 0, {140, 52, 1980, 1087}},
        {{0, 0, 1920, 1040}, 8, 31, {60, 0, 60 + 1792 + 8, 1008 + 31}},  // k = 112
        // Smaller than the usual minimum: still the largest that fits, whole on the work area.
        {{0, 0, 1000, 500}, 0, 0, {60, 2, 940, 497}},  // k = 55
        {{0, 0, 1024, 768}, 0, 0, {0, 96, 1024, 672}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(aspect_maximize_rect(c.work, c.bw, c.bh), c.expect) << c.work.width() << "x" << c.work.height();
    }
}

TEST(StartFlag, OnlyTheExactWordAfterTheProgramPath) {
    struct Case {
        std::vector<std::string> argv;
        bool flag;
    };
    const Case cases[] = {
        {{"/opt/velko-helmdeck", "--startup"}, true},
        {{"/opt/velko-helmdeck", "--startup", "x"}, true},
        {{"/opt/velko-helmdeck", "x", "--startup"}, true},
        {{"/opt/velko-helmdeck", "--STARTUP"}, false},
        {{"/opt/velko-helmdeck", "--startup=1"}, false},
        {{"/opt/velko-helmdeck", "-startup"}, false},
        {{"/opt/velko-helmdeck", "--startup "}, false},
        {{"--startup"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(start_flag_from_argv(c.argv), c.flag) << (c.argv.size() > 1 ? c.argv[1] : "(none)");
    }
    // A later start's list is looked at whole, program path included.
    EXPECT_TRUE(has_startup_flag({"--startup"}));
}

}  // namespace
}  // namespace velko::shell
