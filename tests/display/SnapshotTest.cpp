// The snapshot as a person would read it: the shape of display/PROTOCOL.md.

#include "AppHarness.h"

#include <gtest/gtest.h>

namespace {

// Steps are counted from 0, and the first one has nothing to go back to, so its cancel control is
// hidden.
TEST(Snapshot, FreshStartShowsTheMenuBehindTheStepsContainer)
{
    harness::App app;
    auto s = app.snapshot();
    EXPECT_EQ(s["appState"].asString(), "active");
    EXPECT_FALSE(s["sideMenu"]["open"].asBool());
    EXPECT_EQ(s["menu"]["class"].asString(), "MenuViewController");
    EXPECT_TRUE(s["menu"]["navigationBar"].isNull());
    const auto& front = s["front"];
    EXPECT_EQ(front["class"].asString(), "MyStepsViewController");
    EXPECT_EQ(front["navigationBar"]["titleImage"].asString(), "whiteLogo");
    EXPECT_EQ(front["steps"]["current"].asNumber(), 0);
    EXPECT_TRUE(front["steps"]["cancelHidden"].asBool());
    EXPECT_TRUE(s["alert"].isNull());
    EXPECT_EQ(s["openedURLs"].size(), 0u);
}

TEST(Snapshot, ViewsCarryTheProtocolFields)
{
    harness::App app;
    auto s = app.snapshot();
    // The search gives a null pointer when no view has the id, so it is checked before anything is
    // read through it.
    const json::Value* item = harness::findView(s["front"], "barItem");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ((*item)["class"].asString(), "UIBarButtonItem");
    EXPECT_EQ((*item)["action"].asString(), "cancelPressed");
    EXPECT_EQ((*item)["frame"].size(), 4u);
    // Only the presence of each key is asked for, not its value: a reader of the protocol may
    // count on the key.
    for (const char* key : {"id", "class", "frame", "alpha", "hidden", "children", "title", "image", "tintColor"})
        EXPECT_TRUE(item->contains(key)) << key;
    // This points into the snapshot held by s, so s must stay alive and unchanged while the rows
    // are read.
    const json::Value* rows = &(*harness::findView(s["menu"], "tableView"))["rows"];
    ASSERT_EQ(rows->size(), 5u);
    for (const char* key : {"row", "height", "selected"})
        EXPECT_TRUE((*rows)[0].contains(key)) << key;
}

TEST(Snapshot, IsValidJSONWithNonASCIITexts)
{
    harness::App app;
    // The raw text is needed here: a parsed value would no longer show how the bytes were encoded.
    std::string text = app.snapshotText();
    EXPECT_NO_THROW(json::Value::parse(text));
    EXPECT_TRUE(json::isValidUTF8(text));
}

} // namespace
