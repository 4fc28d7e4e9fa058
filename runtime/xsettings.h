#pragma once
// The desktop's double-click time and distance, as its settings daemon
// publishes them over XSettings (GNOME, XFCE, MATE and others do).

#include <QSocketNotifier>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

struct xcb_connection_t;

namespace quorindel {

// One integer setting as a settings property holds it.
struct IntegerSetting {
    enum class State { Absent, Value, Unusable } state = State::Absent;  // Unusable: of another type
    std::int32_t value = 0;
};

struct DoubleClickSettings {
    IntegerSetting time;      // Net/DoubleClickTime, in ms
    IntegerSetting distance;  // Net/DoubleClickDistance, in pixels
};

// Reads an _XSETTINGS_SETTINGS property; nothing when it is malformed.
std::optional<DoubleClickSettings> parseDoubleClickSettings(std::span<const std::uint8_t> property);

// Makes the settings those of the double click: an absent one gives Qt's own
// back, one of another type or out of range leaves what holds.
void followDoubleClickSettings(const DoubleClickSettings& settings);

// While it lives, the double click follows the settings of the X display's
// XSettings manager, read at once and again whenever they or the manager
// change; Qt's own hold without one. Make it once a QApplication exists; it
// does nothing off X11, and reports nothing.
class XSettingsWatch {
public:
    XSettingsWatch();
    ~XSettingsWatch();
    XSettingsWatch(const XSettingsWatch&) = delete;
    XSettingsWatch& operator=(const XSettingsWatch&) = delete;

private:
    void readEvents();
    void findManager();
    void readSettings();

    xcb_connection_t* connection_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::uint32_t root_ = 0;
    std::uint32_t manager_ = 0;
    std::uint32_t selectionAtom_ = 0;
    std::uint32_t settingsAtom_ = 0;
    std::uint32_t managerAtom_ = 0;
};

}  // namespace quorindel
