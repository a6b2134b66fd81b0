#include "shell/aspect.h"
#include "shell/main_window.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velko::shell {
namespace {

TEST(AspectLock, FirstSizeFromTheMonitor) {
    struct Case {
        double width, height, scale, expect_w, expect_h;
    };
    const Case cases[] = {
        {1920, 1080, 1.0, 1280, 720},      {2560, 1440, 1.0, 1600, 900},   {3840, 2160, 1.0, 1920, 1080},
        {3840, 2160, 1.5, 1600, 900},      {1920, 1080, 1.25, 1280, 720},  {1366, 768, 1.0, 1201.4933, 675.84},
        {1280, 720, 1.0, 1126.4, 633.6},   {1024, 768, 1.0, 1088, 612},    {1920, 1080, 0.5, 1280, 720},
        {1920, 1080, std::nan(""), 1280, 720},
    };
    for (const Case& c : cases) {
        SizeF size = first_size(c.width, c.height, c.scale);
        EXPECT_NEAR(size.width, c.expect_w, 0.001) << c.width << "x" << c.height << " @" << c.scale;
        EXPECT_NEAR(size.height, c.expect_h, 0.001) << c.width << "x" << c.height << " @" << c.scale;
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
    for (int k : {68, 80, 115, 200}) {
        const Rect step{5, 7, 5 + 16 * k, 7 + 9 * k};
        EXPECT_EQ(snap_proposal({0, 0, 1111, 777}, step), step) << k;
    }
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
        // Smaller than the minimum: overlaps equally on both sides.
        {{0, 0, 1000, 500}, 0, 0, {-44, -56, 1044, 556}},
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
