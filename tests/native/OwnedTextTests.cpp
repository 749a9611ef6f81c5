// TextAssign's whole contract, on the counting heap: also on a target that
// already holds a text, which the module's own caller never passes.
#include "FakeHeap.h"
#include "OwnedText.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>

TEST(OwnedText, AssignReplacesWhatTheTargetHeld)
{
    // Target, new characters: from nothing and from a text held, to an
    // empty text and to a longer one.
    const struct {
        const char* Held; // null: the cleared record
        std::string Given;
    } cases[] = {{nullptr, "abc"}, {nullptr, ""}, {"old text", "new"}, {"old", "a longer new text"}, {"old", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Held == nullptr ? "(cleared)" : c.Held);
        OwnedText text = c.Held == nullptr ? OwnedText{} : MakeText(c.Held);
        const std::int64_t live = Heap().Live;
        ASSERT_TRUE(TextAssign(text, c.Given.data(), c.Given.size()));
        EXPECT_EQ(Heap().Live, live + (c.Held == nullptr ? 1 : 0)) << "the old storage is released";
        ASSERT_NE(text.Data, nullptr);
        EXPECT_EQ(text.Length, c.Given.size());
        EXPECT_EQ(text.Data[text.Length], '\0');
        EXPECT_EQ(TakeText(text), c.Given);
    }
}

TEST(OwnedText, AssignWithoutStorageKeepsWhatTheTargetHeld)
{
    const std::int64_t before = Heap().Live;
    OwnedText text = MakeText("kept");
    Heap().FailAt = Heap().Made;
    const std::string given = "never stored";
    EXPECT_FALSE(TextAssign(text, given.data(), given.size()));
    Heap().FailAt = -1;
    ASSERT_NE(text.Data, nullptr) << "the text held was released before the new storage was had";
    EXPECT_EQ(text.Length, 4u);
    EXPECT_EQ(TakeText(text), "kept");
    EXPECT_EQ(Heap().Live, before);

    OwnedText cleared{};
    Heap().FailAt = Heap().Made;
    EXPECT_FALSE(TextAssign(cleared, given.data(), given.size()));
    Heap().FailAt = -1;
    EXPECT_EQ(cleared.Data, nullptr);
    EXPECT_EQ(cleared.Length, 0u);
    EXPECT_EQ(Heap().Live, before);
}

// A released text is the cleared record, so releasing it again frees nothing.
TEST(OwnedText, ReleaseLeavesTheClearedRecord)
{
    const std::int64_t before = Heap().Live;
    OwnedText text = MakeText("held");
    TextRelease(text);
    EXPECT_EQ(text.Data, nullptr);
    EXPECT_EQ(text.Length, 0u);
    EXPECT_EQ(Heap().Live, before);
    TextRelease(text);
    EXPECT_EQ(Heap().Live, before) << "a second release freed storage again";
}
