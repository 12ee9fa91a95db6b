// The software renderer logs every packet on the GPU channel, and the
// drawing mode once per fill.
#include <gtest/gtest.h>

#include "platform/log.h"
#include "platform/log_store.h"
#include "tests/raster/soft_test_support.h"

namespace {

// Cuts everything up to the first "] " so that the comparison doesn't depend on the line's prefix;
// a line without one comes back whole.
std::string line_of(log_store& store, u32 line, s32* channel) {
    char buffer[512];
    if (!store.format_line(line, false, buffer, sizeof buffer, channel))
        return "<none>";
    std::string s = buffer;
    size_t stamp = s.find("] ");
    return stamp == std::string::npos ? s : s.substr(stamp + 2);
}

TEST_F(soft_gpu, packets_and_draw_modes_are_logged_on_the_gpu_channel) {
    log_store& store = log_store::instance();
    log_enable(true);
    // The store is shared, so only lines from this index on belong to the test.
    const u32 before = store.line_count();
    // The upper halves of the first two texture words give the drawing mode: CLUT 0x7fc0 is x 0, y
    // 0x7fc0 >> 6 = 511; page 0x0108 is x 8 * 64 = 512, depth 2.
    gp0({0x3c808080, v(10, 10), 0x7fc00000 | 0x0201, 0x00404040, v(20, 10), 0x01080403, 0x00ff0000,
         v(10, 20), 0x0605, 0x0000ff00, v(20, 20), 0x0807});
    // 0x55555555 ends the polyline and gets no line of its own in the log.
    gp0({0x48010203, v(0, 0), v(5, 5), 0x55555555});
    log_enable(false);
    const std::vector<std::string> expected = {
        "polygt4: rgb0=128,128,128 x0,y0=10,10 u0,v0=1,2 rgb1=64,64,64 x1,y1=20,10 u1,v1=3,4 rgb2=0,0,255 "
        "x2,y2=10,20 u2,v2=5,6 rgb3=0,255,0 x3,y3=20,20 u3,v3=7,8 tpage=0108 clut=7fc0 abe=0",
        "drawmode: tpage=512,0 clut=0,511 dtd=0 dfe=0 abr=0 tp=2",
        "linen: rgb=3,2,1 abe=0",
        "\tx0,y0=0,0",
        "\tx1,y1=5,5",
        "drawmode: tpage=512,0 clut=0,511 dtd=0 dfe=0 abr=0 tp=2",
    };
    std::vector<std::string> got;
    for (u32 i = before; i < store.line_count(); ++i) {
        s32 channel = -1;
        std::string line = line_of(store, i, &channel);
        if (line.rfind("gpu:", 0) == 0)
            continue;  // the command processor's own lines
        EXPECT_EQ(channel, log_gpu) << line;
        got.push_back(line);
    }
    // Comparing whole vectors also catches missing, extra or reordered lines.
    EXPECT_EQ(got, expected);
}

}  // namespace
