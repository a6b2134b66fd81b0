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

TEST(AspectLock, EdgeDragsSnapToSteps) {
    struct Case {
        Edge edge;
        int client_w, client_h;  // proposed client size
        int expect_w, expect_h;
    };
    const Case cases[] = {
        {Edge::right, 1095, 700, 1088, 612}, {Edge::right, 1096, 700, 1104, 621}, {Edge::right, 1300, 700, 1296, 729},
        {Edge::bottom, 1500, 616, 1088, 612}, {Edge::bottom, 1500, 617, 1104, 621}, {Edge::bottom, 1500, 734, 1312, 738},
        {Edge::left, 1300, 700, 1296, 729},  {Edge::top, 1500, 734, 1312, 738},   {Edge::right, 10, 5, 1088, 612},
    };
    const int bw = 6, bh = 30;  // borders go around the client and are kept
    for (const Case& c : cases) {
        const Rect proposed{100, 200, 100 + c.client_w + bw, 200 + c.client_h + bh};
        const Rect out = snap_sizing(proposed, c.edge, bw, bh, 1280, 720);
        EXPECT_EQ(out.width() - bw, c.expect_w) << static_cast<int>(c.edge) << " " << c.client_w;
        EXPECT_EQ(out.height() - bh, c.expect_h) << static_cast<int>(c.edge) << " " << c.client_h;
        const bool moves_left = c.edge == Edge::left;
        const bool moves_top = c.edge == Edge::top;
        EXPECT_EQ(moves_left ? out.right : out.left, moves_left ? proposed.right : proposed.left);
        EXPECT_EQ(moves_top ? out.bottom : out.top, moves_top ? proposed.bottom : proposed.top);
    }
}

TEST(AspectLock, CornerDragsFollowTheLargerChange) {
    struct Case {
        const char* name;
        int cur_w, cur_h, client_w, client_h, expect_w;
    };
    const Case cases[] = {
        {"width grew more", 1280, 720, 1400, 730, 1408},
        {"height grew more", 1280, 720, 1290, 800, 1424},
        {"tie follows width", 1600, 900, 1584, 909, 1584},
    };
    for (const Case& c : cases) {
        for (Edge edge : {Edge::top_left, Edge::top_right, Edge::bottom_left, Edge::bottom_right}) {
            const Rect proposed{0, 0, c.client_w, c.client_h};
            const Rect out = snap_sizing(proposed, edge, 0, 0, c.cur_w, c.cur_h);
            EXPECT_EQ(out.width(), c.expect_w) << c.name;
            EXPECT_EQ(out.height() * 16, out.width() * 9) << c.name;
        }
    }
    // A size that is already on a step stays, whatever the reference.
    for (int k : {68, 80, 115, 200}) EXPECT_EQ(snap_client(16 * k, 9 * k, 1111, 777), (Size{16 * k, 9 * k}));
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
