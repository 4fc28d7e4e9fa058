// Dead keys on real keyboard layouts: what the desktop composes arrives as
// the one character typed, once.

#include <algorithm>

#include "viewer_session.h"

namespace quorindel::e2e {
namespace {

using DeadKeyTest = ViewerTest;

TEST_F(DeadKeyTest, ComposedCharactersThatAreNoCommandChangeNothing) {
    useLayout({"us", "intl"});
    // "^" and "é"; a Space let through would select the clip of entries 0..23.
    key("dead_circumflex");
    key("space");
    key("dead_acute");
    key("e");
    moveTo(10, 10);  // the frames fly from here on
    const auto lateEntries = [](const std::set<int>& entries) {
        return std::count_if(entries.begin(), entries.end(), [](int entry) { return entry >= 24; });
    };
    const std::set<int> seen =
        collectEntries([&](const std::set<int>& entries) { return lateEntries(entries) >= 12; }, 8s);
    EXPECT_GE(lateEntries(seen), 12) << "the clip changed: entries seen " << entryList(seen);
}

TEST_F(DeadKeyTest, AComposedCommandCharacterActsOnce) {
    // AltGr+l is a dead stroke here; with Space it composes "/".
    useLayout({"fi"});
    const std::optional<int> before = syncToFrameChange();
    ASSERT_TRUE(before) << lastDescription();
    key("ISO_Level3_Shift+l");
    key("space");
    std::vector<int> seen = observeFrames(2700ms);
    if (seen.empty() || seen.front() != *before) {
        seen.insert(seen.begin(), *before);
    }
    // Running forwards, then "/" stops one frame back and the run stays there.
    ASSERT_GE(seen.size(), 2U) << "the run did not stop: frames seen " << entryList(seen);
    bool running = true;
    for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
        running = running && entryStep(seen[i - 1], seen[i]) == +1;
    }
    EXPECT_TRUE(running && entryStep(seen[seen.size() - 2], seen.back()) == -1)
        << "not one stop one frame back: frames seen " << entryList(seen);
}

}  // namespace
}  // namespace quorindel::e2e
