/*
 * Keeps Qt's double-click interval and the distance given to setDoubleClickDistance in step with
 * the XSettings manager of the X display. XSettingsWatch opens an xcb connection of its own, finds
 * the screen's root, interns the selection, settings and MANAGER atoms, and watches both the root
 * and the current manager's window. A QSocketNotifier on that connection calls readEvents, which
 * drains xcb's queue and then either looks the manager up again with findManager (which reads the
 * settings itself) or rereads the property with readSettings. readSettings fetches the
 * _XSETTINGS_SETTINGS property, parseDoubleClickSettings walks its bytes with a bounds-checked
 * PropertyReader, and followDoubleClickSettings applies the result.
 */
#include "runtime/xsettings.h"

#include <QGuiApplication>
#include <QStyleHints>
#include <cstdlib>
#include <string>
#include <string_view>
#include <xcb/xcb.h>

#include "runtime/picture_area.h"

namespace quorindel {
namespace {

// A settings property larger than this is not read: the desktops' own hold a
// few kilobytes.
constexpr std::uint32_t kMaxPropertyBytes = 1U << 20;

// Reads the property front to back; every read checks the bytes left, and
// after a failed one `ok` stays false.
class PropertyReader {
public:
    // The property's first byte picks the byte order: parseDoubleClickSettings passes true when it
    // is 1.
    PropertyReader(std::span<const std::uint8_t> bytes, bool mostSignificantFirst)
        : bytes_(bytes), msbFirst_(mostSignificantFirst) {}

    bool ok() const { return ok_; }
    // Zero after any failed read, so a count check against left() rejects everything once the
    // reader has failed.
    std::size_t left() const { return ok_ ? bytes_.size() - at_ : 0; }

    std::span<const std::uint8_t> take(std::size_t count) {
        // Compares count against the bytes left rather than at_ + count against the size, so a
        // huge count read from the property cannot overflow the sum. A failed take returns an
        // empty span and leaves at_ where it was.
        if (!ok_ || count > bytes_.size() - at_) {
            ok_ = false;
            return {};
        }
        const std::span<const std::uint8_t> taken = bytes_.subspan(at_, count);
        at_ += count;
        return taken;
    }
    // Items are padded to a multiple of four bytes.
    void skipPadding(std::size_t itemLength) { take((4 - itemLength % 4) % 4); }
    // Reads width bytes as one unsigned value in the property's byte order. For bytes 0x12 0x34
    // with the least significant first, raw[1] goes in first and raw[0] second, giving 0x3412. A
    // failed take yields an empty span and so 0.
    std::uint32_t number(std::size_t width) {
        const std::span<const std::uint8_t> raw = take(width);
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            value = value << 8 | raw[msbFirst_ ? i : raw.size() - 1 - i];
        }
        return value;
    }

private:
    std::span<const std::uint8_t> bytes_;
    bool msbFirst_;
    std::size_t at_ = 0;
    // Set to false by the first failed take and never set back.
    bool ok_ = true;
};

// The type byte of a setting; any other value makes the whole property malformed.
enum SettingType : std::uint8_t { kInteger = 0, kString = 1, kColor = 2 };

// Header: byte order, 3 unused, serial, number of settings. Each setting: type,
// 1 unused, name length, name, padding, last-change serial, value.
constexpr std::size_t kHeaderBytes = 12;
// The smallest setting: 1 type byte, 1 unused, 2 of name length, an empty name, 4 of serial and a
// 4-byte integer or string length.
constexpr std::size_t kSmallestSettingBytes = 12;

}  // namespace

// Returns nullopt for any malformed property. Settings under other names are read past and
// dropped, and when a name occurs twice the later one wins.
std::optional<DoubleClickSettings> parseDoubleClickSettings(std::span<const std::uint8_t> property) {
    // A first byte other than 0 or 1 is no known byte order.
    if (property.size() < kHeaderBytes || property[0] > 1) {
        return std::nullopt;
    }
    PropertyReader reader(property, property[0] == 1);
    // Skips the byte order, the three unused bytes and the serial; the 12-byte check above
    // guarantees that these and the count are present.
    reader.take(8);
    const std::uint32_t count = reader.number(4);
    // Rejects a count that the remaining bytes cannot hold before looping over it. With 40 bytes
    // left, at most 3 settings of 12 bytes fit, so a count of 4 is malformed without reading any
    // of them.
    if (count > reader.left() / kSmallestSettingBytes) {
        return std::nullopt;
    }
    DoubleClickSettings found;
    // Stops early once a read fails; the check after the loop turns that into nullopt.
    for (std::uint32_t i = 0; i < count && reader.ok(); ++i) {
        const std::uint32_t type = reader.number(1);
        reader.take(1);
        const std::uint32_t nameLength = reader.number(2);
        const std::span<const std::uint8_t> nameBytes = reader.take(nameLength);
        // Not NUL-terminated; it is used only for the comparisons below, while property still
        // holds the bytes.
        const std::string_view name(reinterpret_cast<const char*>(nameBytes.data()), nameBytes.size());
        reader.skipPadding(nameLength);
        // The setting's last-change serial, not used.
        reader.take(4);
        IntegerSetting setting;
        switch (type) {
            case kInteger:
                // The four bytes are taken as signed, so a stored 0xFFFFFFFF becomes -1, which
                // followDoubleClickSettings then leaves unapplied.
                setting = {IntegerSetting::State::Value, static_cast<std::int32_t>(reader.number(4))};
                break;
            case kString: {
                const std::uint32_t length = reader.number(4);
                reader.take(length);
                reader.skipPadding(length);
                // A string or colour under one of the two names marks it Unusable, so the value in
                // force stays instead of going back to Qt's own.
                setting.state = IntegerSetting::State::Unusable;
                break;
            }
            case kColor:
                reader.take(8);
                setting.state = IntegerSetting::State::Unusable;
                break;
            default:
                // A value of unknown type has no known length, so nothing after it could be read.
                return std::nullopt;
        }
        // Checked only after the value is read, so the reader stands at the next setting whatever
        // the name.
        if (name == "Net/DoubleClickTime") {
            found.time = setting;
        } else if (name == "Net/DoubleClickDistance") {
            found.distance = setting;
        }
    }
    // A setting cut short anywhere, even one under another name, rejects the whole property.
    if (!reader.ok()) {
        return std::nullopt;
    }
    return found;
}

// Time must be positive, while distance may be zero. A time of 0 or a negative distance, like an
// Unusable setting, leaves the current value alone.
void followDoubleClickSettings(const DoubleClickSettings& settings) {
    using State = IntegerSetting::State;
    if (settings.time.state == State::Absent) {
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(-1);
    } else if (settings.time.state == State::Value && settings.time.value > 0) {
        QGuiApplication::styleHints()->setMouseDoubleClickInterval(settings.time.value);
    }
    if (settings.distance.state == State::Absent) {
        setDoubleClickDistance(-1);
    } else if (settings.distance.state == State::Value && settings.distance.value >= 0) {
        setDoubleClickDistance(settings.distance.value);
    }
}

// Off X11, or when the screen cannot be found, connection_ stays null and the destructor has
// nothing to close; readEvents is reached only with a working connection set up here.
XSettingsWatch::XSettingsWatch() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return;
    }
    // A connection of its own: the events it asks for on the root and the
    // manager's window stay out of Qt's.
    int screen = 0;
    // screen receives the display's default screen number, which picks both the root window and
    // the _XSETTINGS_S selection below.
    connection_ = xcb_connect(nullptr, &screen);
    // A server gone since Qt connected leaves no setup to read; Qt's own
    // connection reports the loss.
    const xcb_setup_t* setup = xcb_connection_has_error(connection_) == 0 ? xcb_get_setup(connection_) : nullptr;
    xcb_screen_iterator_t roots{};
    if (setup != nullptr) {
        roots = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < screen && roots.rem > 0; ++i) {
            xcb_screen_next(&roots);
        }
    }
    // Both a missing setup and a screen number beyond the list end here, because roots stays
    // zero-initialised in the first case.
    if (roots.rem <= 0) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        return;
    }
    root_ = roots.data->root;

    // For screen 0 this is _XSETTINGS_S0; its owner is the settings manager.
    const std::string selection = "_XSETTINGS_S" + std::to_string(screen);
    const std::string_view names[] = {selection, "_XSETTINGS_SETTINGS", "MANAGER"};
    std::uint32_t* atoms[] = {&selectionAtom_, &settingsAtom_, &managerAtom_};
    xcb_intern_atom_cookie_t cookies[3];
    // All three requests go out before any reply is awaited, so the lookups cost one round trip.
    for (int i = 0; i < 3; ++i) {
        cookies[i] = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(names[i].size()), names[i].data());
    }
    for (int i = 0; i < 3; ++i) {
        // A failed lookup leaves that atom at its initial 0; each reply xcb returns is freed with
        // free.
        if (xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection_, cookies[i], nullptr)) {
            *atoms[i] = reply->atom;
            std::free(reply);
        }
    }
    // A new manager announces itself to the root window.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Root events are selected before the manager is first looked up, so a manager that appears
    // right after the lookup still announces itself through a MANAGER message.
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    findManager();

    // From here on, each time the connection's socket becomes readable, readEvents drains the
    // queue.
    notifier_ = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(connection_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { readEvents(); });
    // Events that came with the replies above wait in xcb's queue already.
    readEvents();
}

XSettingsWatch::~XSettingsWatch() {
    // The notifier goes first, so it no longer watches the socket when xcb_disconnect closes it.
    notifier_.reset();
    if (connection_ != nullptr) {
        xcb_disconnect(connection_);
    }
}

void XSettingsWatch::readEvents() {
    // Repeats until a pass over the queue brings no change: findManager and readSettings make
    // round trips that can queue new events, and the next pass picks those up.
    for (;;) {
        bool managerChanged = false;
        bool settingsChanged = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            // The top bit marks events sent by another client, as the MANAGER announcement is, so
            // it is masked off to get the type.
            switch (event->response_type & 0x7F) {
                case XCB_PROPERTY_NOTIFY: {
                    const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                    settingsChanged |= change->window == manager_ && change->atom == settingsAtom_;
                    break;
                }
                case XCB_CLIENT_MESSAGE: {
                    const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
                    // A MANAGER message counts only for this screen's selection, whose atom is the
                    // second 32-bit item of its data.
                    managerChanged |= message->window == root_ && message->type == managerAtom_ &&
                                      message->format == 32 && message->data.data32[1] == selectionAtom_;
                    break;
                }
                case XCB_DESTROY_NOTIFY:
                    managerChanged |=
                        reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == manager_;
                    break;
                default:  // errors too: a manager gone mid-request is noticed by its end
                    break;
            }
            std::free(event);
        }
        if (xcb_connection_has_error(connection_) != 0) {
            // The display is gone; Qt's own connection reports that.
            notifier_->setEnabled(false);
            return;
        }
        // A manager change wins over a settings change from the same pass, since findManager reads
        // the settings anyway.
        if (managerChanged) {
            findManager();
        } else if (settingsChanged) {
            readSettings();
        } else {
            return;
        }
    }
}

void XSettingsWatch::findManager() {
    // Held still while the manager is looked up and watched, so that it cannot
    // go unnoticed in between.
    xcb_grab_server(connection_);
    // Reset first, so a failed reply leaves no manager rather than the old one.
    manager_ = XCB_NONE;
    if (xcb_get_selection_owner_reply_t* reply =
            xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selectionAtom_), nullptr)) {
        manager_ = reply->owner;
        std::free(reply);
    }
    // Property changes bring settings updates, and structure events bring the destruction of the
    // manager's window.
    if (manager_ != XCB_NONE) {
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, manager_, XCB_CW_EVENT_MASK, &mask);
    }
    xcb_ungrab_server(connection_);
    // Sends the event-mask and ungrab requests now, so the server is not left held while they wait
    // in xcb's buffer.
    xcb_flush(connection_);
    readSettings();
}

void XSettingsWatch::readSettings() {
    // With no manager, an all-Absent DoubleClickSettings gives both values back.
    if (manager_ == XCB_NONE) {
        followDoubleClickSettings({});
        return;
    }
    // kMaxPropertyBytes / 4 is the length in 32-bit units, so at most 1 MiB is fetched; a larger
    // property comes back with bytes_after above 0 and is ignored below.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, manager_, settingsAtom_, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxPropertyBytes / 4),
        nullptr);
    if (reply == nullptr) {
        return;  // the manager is gone; its end is on the way
    }
    // A type of None means the manager holds no such property, which is treated as no settings at
    // all.
    if (reply->type == XCB_NONE) {
        followDoubleClickSettings({});
    } else if (reply->type == settingsAtom_ && reply->format == 8 && reply->bytes_after == 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(reply));
        const std::size_t length = static_cast<std::size_t>(xcb_get_property_value_length(reply));
        // A malformed property likewise leaves the current values.
        if (const std::optional<DoubleClickSettings> settings = parseDoubleClickSettings({bytes, length})) {
            followDoubleClickSettings(*settings);
        }
    }
    std::free(reply);
}

}  // namespace quorindel
