/*
 * Covers parts of the page engine that can be tested without a browser: the bounded copy of a
 * surface, the backend that does nothing, and the names of keys. The surface used here ignores how
 * much room it is given, so the bound has to come from copyToBuffer. The null backend is taken
 * through a whole life, from initialize to shutdown.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vd/frontend/HtmlEngine.h"
#include "vd/frontend/JSValue.h"

namespace {

// A surface of 4 x 3 pixels whose copy writes every row it has.
class Surface : public vd::HtmlSurface {
public:
    bool isDirty() const override { return true; }
    void setDirty(bool) override {}
    int width() const override { return 4; }
    int height() const override { return 3; }
    void copyTo(std::uint8_t* destination, int rowSpan, int, bool, bool) override
    {
        for (int row = 0; row < 3; ++row) {
            // A row is 4 pixels of 4 bytes, 16 in all, and is filled with its number counted from
            // 1, so a byte tells which row it came from.
            for (int i = 0; i < 16 && i < rowSpan; ++i) {
                destination[row * rowSpan + i] = static_cast<std::uint8_t>(row + 1);
            }
        }
    }
};

TEST(HtmlSurface, CopyIntoASmallerBufferWritesOnlyWholeRowsItHolds)
{
    Surface surface;
    // 0xEE is a value no row writes, so an untouched byte can be recognised.
    std::vector<std::uint8_t> memory(64, 0xEE);
    // Room for one and a half rows: one row is copied, nothing past the 24 bytes given.
    surface.copyToBuffer(memory.data(), 24, 16, 4, false, false);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(memory[i], 1);
    }
    for (int i = 16; i < 64; ++i) {
        EXPECT_EQ(memory[i], 0xEE) << i;
    }
    // 48 bytes hold exactly three rows of 16: byte 47 is the last of row 3, and byte 48 must stay
    // as it was.
    surface.copyToBuffer(memory.data(), 48, 16, 4, false, false);
    EXPECT_EQ(memory[47], 3);
    EXPECT_EQ(memory[48], 0xEE);
}

TEST(HtmlEngine, NullBackendAnswersUndefinedAndNeverPaints)
{
    auto engine = vd::HtmlEngine::makeNull();
    engine->initialize({});
    auto session = engine->createSession("", {});
    auto view = engine->createWebView(300, 200, *session);
    view->loadUrl("asset://vorn/mods/core/ui/menu.html");
    engine->update();
    // A view may have no surface even after a load and an update, so whoever draws it has to check
    // for null.
    EXPECT_EQ(view->surface(), nullptr);
    EXPECT_TRUE(view->createGlobalJavascriptObject("Vorn").isUndefined());
    EXPECT_TRUE(view->executeJavascriptWithResult("1+1", "").isUndefined());
    EXPECT_EQ(view->focusedElementType(), vd::HtmlFocusedElement::None);
    view->destroy();
    engine->shutdown();
}

TEST(HtmlEngine, KeyIdentifiers)
{
    // A letter's code is written in hex, 65 being 0x41. Codes that stand for named keys give the
    // name. 46 is the Delete key and gives the delete character U+007F, not its own number in hex.
    EXPECT_EQ(vd::htmlKeyIdentifier(65), "U+0041");
    EXPECT_EQ(vd::htmlKeyIdentifier(13), "Enter");
    EXPECT_EQ(vd::htmlKeyIdentifier(8), "U+0008");
    EXPECT_EQ(vd::htmlKeyIdentifier(37), "Left");
    EXPECT_EQ(vd::htmlKeyIdentifier(112), "F1");
    EXPECT_EQ(vd::htmlKeyIdentifier(46), "U+007F");
}

}  // namespace
