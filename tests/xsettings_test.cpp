// The desktop's double-click settings as an XSettings property holds them.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QStyleHints>
#include <functional>
#include <string>
#include <vector>

#include "runtime/picture_area.h"
#include "runtime/xsettings.h"

namespace quorindel {
namespace {

// A settings property as a manager writes it, in either byte order.
class Property {
public:
    // Builds an XSettings property byte by byte. bytes() writes a 12-byte header. Each setting
    // then follows as a type byte, a zero byte, a 2-byte name length, the name padded to 4, a
    // last-change serial and the value. Every number is written in the chosen byte order.
    explicit Property(bool mostSignificantFirst) : msbFirst_(mostSignificantFirst) {}

    // Type 0: the value as a 4-byte number.
    Property& integer(const std::string& name, std::uint32_t value) {
        head(0, name);
        number(value, 4);
        return *this;
    }
    // Type 1: a 4-byte length, then the text padded to a multiple of 4.
    Property& text(const std::string& name, const std::string& value) {
        head(1, name);
        number(static_cast<std::uint32_t>(value.size()), 4);
        padded(value);
        return *this;
    }
    // Type 2: four 2-byte components, 8 bytes in all.
    Property& color(const std::string& name) {
        head(2, name);
        number(0xFFFF, 2);
        number(0, 2);
        number(0x8000, 2);
        number(0xFFFF, 2);
        return *this;
    }

    std::vector<std::uint8_t> bytes() const {
        // A second Property with the same order writes the header, so number() follows that order.
        // The header holds the order byte, three zero bytes, the serial and then the setting
        // count.
        Property header(msbFirst_);
        header.body_.push_back(msbFirst_ ? 1 : 0);
        header.body_.resize(4);
        header.number(7, 4);  // serial
        header.number(count_, 4);
        std::vector<std::uint8_t> all = header.body_;
        all.insert(all.end(), body_.begin(), body_.end());
        return all;
    }

private:
    void head(std::uint8_t type, const std::string& name) {
        ++count_;
        body_.push_back(type);
        body_.push_back(0);
        number(static_cast<std::uint32_t>(name.size()), 2);
        padded(name);
        number(3, 4);  // last-change serial
    }
    void padded(const std::string& text) {
        body_.insert(body_.end(), text.begin(), text.end());
        // Pads to the next multiple of 4: a 13-byte name gets 3 zero bytes, and a 12-byte one gets
        // none.
        body_.resize(body_.size() + (4 - text.size() % 4) % 4);
    }
    void number(std::uint32_t value, int width) {
        for (int i = 0; i < width; ++i) {
            // With the most significant byte first and width 4, i = 0 shifts by 24; least
            // significant first starts at shift 0, so 1000 comes out as e8 03 00 00.
            const int shift = 8 * (msbFirst_ ? width - 1 - i : i);
            body_.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }

    bool msbFirst_;
    // head() adds one for each setting, and bytes() writes the total into the header.
    std::uint32_t count_ = 0;
    std::vector<std::uint8_t> body_;
};

using State = IntegerSetting::State;

TEST(XSettingsProperty, ReadsBothSettingsAmongOthersInEitherByteOrder) {
    for (const bool msbFirst : {false, true}) {
        SCOPED_TRACE(msbFirst ? "most significant byte first" : "least significant byte first");
        const std::vector<std::uint8_t> bytes = Property(msbFirst)
                                                    .color("Gtk/Colour")
                                                    .text("Net/ThemeName", "Adwaita-dark")
                                                    .integer("Net/DoubleClickTime", 1000)
                                                    .text("Gtk/FontName", "Cantarell 11")
                                                    .integer("Net/DoubleClickDistance", 0xFFFFFFFE)
                                                    .integer("Net/CursorBlinkTime", 1200)
                                                    .bytes();
        // The wanted settings sit among others of every type, so reading must step over strings
        // and colours of any length.
        const std::optional<DoubleClickSettings> read = parseDoubleClickSettings(bytes);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->time.state, State::Value);
        EXPECT_EQ(read->time.value, 1000);
        EXPECT_EQ(read->distance.state, State::Value);
        EXPECT_EQ(read->distance.value, -2) << "a signed 32-bit value";
    }
}

TEST(XSettingsProperty, TellsAbsentSettingsFromOnesOfAnotherType) {
    // A property with no settings at all gives both Absent. The same names holding a string and a
    // colour give Unusable instead.
    const std::optional<DoubleClickSettings> none = parseDoubleClickSettings(Property(false).bytes());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->time.state, State::Absent);
    EXPECT_EQ(none->distance.state, State::Absent);

    const std::optional<DoubleClickSettings> other =
        parseDoubleClickSettings(Property(false).text("Net/DoubleClickTime", "1000").color("Net/DoubleClickDistance").bytes());
    ASSERT_TRUE(other);
    EXPECT_EQ(other->time.state, State::Unusable);
    EXPECT_EQ(other->distance.state, State::Unusable);
}

// A whole property, changed in one place.
struct Malformed {
    const char* name;
    // Changes a copy of wellFormed() in one place.
    std::function<void(std::vector<std::uint8_t>&)> change;
};

void PrintTo(const Malformed& malformed, std::ostream* out) { *out << malformed.name; }

class MalformedProperty : public ::testing::TestWithParam<Malformed> {};

// Little-endian: one string setting of a 13-byte name, then the time.
std::vector<std::uint8_t> wellFormed() {
    return Property(false).text("Net/ThemeName", "Adwaita").integer("Net/DoubleClickTime", 1000).bytes();
}
// The 12-byte header comes first. The first setting's string length follows its 4 leading bytes,
// its 13-byte name padded to 16 and its 4-byte serial: 12 + 4 + 16 + 4 = 36.
constexpr std::size_t kFirstSetting = 12;
constexpr std::size_t kFirstValueLength = kFirstSetting + 4 + 16 + 4;

// Writes the least significant byte first, matching the little-endian wellFormed(); at() throws
// rather than write past the end.
void put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes.at(at + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

TEST_P(MalformedProperty, IsNotReadAtAll) {
    std::vector<std::uint8_t> bytes = wellFormed();
    // The unchanged bytes must read, so a failure below comes from the change alone.
    ASSERT_TRUE(parseDoubleClickSettings(bytes));
    GetParam().change(bytes);
    EXPECT_FALSE(parseDoubleClickSettings(bytes));
}

// The count sits at offset 8, the first setting's type at 12 and its name length at 14 and 15.
// HeaderCutShort keeps 11 of the header's 12 bytes, and OneSettingMoreThanThere claims a third
// setting where there are two.
INSTANTIATE_TEST_SUITE_P(
    Changes, MalformedProperty,
    ::testing::Values(
        Malformed{"Empty", [](auto& b) { b.clear(); }}, Malformed{"HeaderCutShort", [](auto& b) { b.resize(11); }},
        Malformed{"UnknownByteOrder", [](auto& b) { b[0] = 2; }},
        Malformed{"OneSettingMoreThanThere", [](auto& b) { put32(b, 8, 3); }},
        Malformed{"HugeCount", [](auto& b) { put32(b, 8, 0xFFFFFFFF); }},
        Malformed{"UnknownType", [](auto& b) { b[kFirstSetting] = 3; }},
        Malformed{"NamePastTheEnd", [](auto& b) { b[kFirstSetting + 2] = b[kFirstSetting + 3] = 0xFF; }},
        Malformed{"StringPastTheEnd", [](auto& b) { put32(b, kFirstValueLength, 0xFFFFFFFC); }},
        Malformed{"StringOneTooLong", [](auto& b) { put32(b, kFirstValueLength, 13); }}),
    [](const ::testing::TestParamInfo<Malformed>& param) { return std::string(param.param.name); });

TEST(XSettingsProperty, CutAnywhereIsNotReadButExtraBytesAtTheEndAre) {
    std::vector<std::uint8_t> bytes = wellFormed();
    // Every prefix shorter than the whole is refused, including the empty one.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        EXPECT_FALSE(parseDoubleClickSettings(std::span(bytes).first(length))) << "cut to " << length << " bytes";
    }
    // Five more bytes after the last counted setting do not stop the property from being read.
    bytes.resize(bytes.size() + 5, 0xAB);
    EXPECT_TRUE(parseDoubleClickSettings(bytes));
}

TEST(XSettingsProperty, SettingsAbsentGiveQtsOwnBackAndUnusableOnesLeaveWhatHolds) {
    QStyleHints& hints = *QGuiApplication::styleHints();
    const int qtInterval = hints.mouseDoubleClickInterval();
    const int qtDistance = doubleClickDistance();
    // An IntegerSetting of a state and, for Value, its number.
    const auto setting = [](State state, std::int32_t value = 0) { return IntegerSetting{state, value}; };

    followDoubleClickSettings({setting(State::Value, 1000), setting(State::Value, 12)});
    EXPECT_EQ(hints.mouseDoubleClickInterval(), 1000);
    EXPECT_EQ(doubleClickDistance(), 12);
    // Interval 0 or below, distance below 0, and Unusable states all leave the last applied
    // values, here 1000 and 12. -2147483647 - 1 is the smallest int, written this way because
    // 2147483648 does not fit in an int.
    for (const DoubleClickSettings& unusable :
         {DoubleClickSettings{setting(State::Value, 0), setting(State::Value, -1)},
          DoubleClickSettings{setting(State::Value, -400), setting(State::Unusable)},
          DoubleClickSettings{setting(State::Unusable), setting(State::Value, -2147483647 - 1)}}) {
        followDoubleClickSettings(unusable);
        EXPECT_EQ(hints.mouseDoubleClickInterval(), 1000);
        EXPECT_EQ(doubleClickDistance(), 12);
    }
    // A distance of 0 is taken, unlike an interval of 0.
    followDoubleClickSettings({setting(State::Value, 250), setting(State::Value, 0)});
    EXPECT_EQ(hints.mouseDoubleClickInterval(), 250);
    EXPECT_EQ(doubleClickDistance(), 0);
    // An empty DoubleClickSettings puts back the values Qt had at the start of the test, so later
    // tests see Qt's own.
    followDoubleClickSettings({});
    EXPECT_EQ(hints.mouseDoubleClickInterval(), qtInterval);
    EXPECT_EQ(doubleClickDistance(), qtDistance);
}

}  // namespace
}  // namespace quorindel
