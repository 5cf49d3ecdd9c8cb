/*
 * Reads and writes the settings record as named values under a per-user registry key. One table
 * pairs each value name with a member pointer of TSettings, so reading, writing and comparing all
 * walk the same list and visit each member by its type: bools and int32s as four-byte numbers, the
 * rest as text. ReadSettings can fill a TSettingsOrigin, which WriteSettings later uses to write
 * back only values that were read, found missing or changed since. Window sizes live in one subkey
 * per window; they are read leniently and written as a pair.
 */
#include "core/uSettings.h"

#include "platform/LoginStart.h"
#include "platform/Registry.h"

#include <array>
#include <memory>
#include <variant>

const char* const kSettingsKey = "\\Software\\Quorbis\\Vantorel";

namespace {

using platform::RegType;
using platform::RegValue;

using Field = std::variant<bool TSettings::*, std::string TSettings::*, int32_t TSettings::*>;

struct ValueDef {
    const char* name;
    Field field;
};

// Store order, which is also the order of TSettingsOrigin::Known.
const std::array<ValueDef, 12> kValues{{
    {"CloseToTray", &TSettings::CloseToTray},
    {"AutoRun", &TSettings::AutoRun},
    {"UseProxy", &TSettings::UseProxy},
    {"LastScanDate", &TSettings::LastScanDate},
    {"LastDefragDate", &TSettings::LastDefragDate},
    {"LastDefragRes", &TSettings::LastDefragRes},
    {"ProxyHost", &TSettings::ProxyHost},
    {"ProxyPort", &TSettings::ProxyPort},
    {"ProxyLogin", &TSettings::ProxyLogin},
    {"ProxyPassw", &TSettings::ProxyPassw},
    {"ErrFound", &TSettings::ErrFound},
    {"ErrFixed", &TSettings::ErrFixed},
}};
// Must be AutoRun's position in kValues (the second entry), since it indexes both the table and
// the Known bits.
constexpr size_t kAutoRunIndex = 1;
// The start-at-login entry's name, as a failure to make it names it.
const char* const kLoginEntryName = "Vantorel";

// Replaces the first "%s" with the name, e.g. "Invalid data type for '%s'" and "AutoRun" give
// "Invalid data type for 'AutoRun'".
std::string Quoted(const char* fmt, const char* name)
{
    std::string s = fmt;
    return s.replace(s.find("%s"), 2, name);
}

// A number value is fetched into a 4-byte buffer.
uint32_t ReadNumber(const RegValue& v, const char* name)
{
    // Size is checked before type, so oversized data is reported as a failed fetch, not as a wrong
    // type.
    if (v.data.size() > 4)
        throw ERegistryException(Quoted("Failed to get data for '%s'", name));
    if (v.type != RegType::Dword)
        throw ERegistryException(Quoted("Invalid data type for '%s'", name));
    uint32_t x = 0;
    // Little-endian assembly. Shorter data leaves the high bytes zero, e.g. bytes {1, 0} give 1.
    for (size_t i = 0; i < v.data.size(); ++i)
        x |= uint32_t(v.data[i]) << (8 * i);
    return x;
}

std::string ReadString(const RegValue& v, const char* name)
{
    // Empty data reads as empty text whatever its type.
    if (v.data.empty())
        return {};
    if (v.type != RegType::Sz && v.type != RegType::ExpandSz)
        throw ERegistryException(Quoted("Invalid data type for '%s'", name));
    std::string text(v.data.begin(), v.data.end());
    // The text is cut at the first NUL, dropping the terminator and anything after it. Text
    // without a NUL is kept whole.
    return text.substr(0, text.find('\0'));
}

// Its destructor copies the record into AsRead on every way out of ReadSettings, thrown exceptions
// included, so AsRead holds the fields filled before a failure.
struct OriginRecorder {
    TSettingsOrigin* origin;
    const TSettings& settings;
    ~OriginRecorder()
    {
        if (origin)
            origin->AsRead = settings;
    }
};

bool SameField(const TSettings& a, const TSettings& b, const Field& f)
{
    return std::visit([&](auto member) { return a.*member == b.*member; }, f);
}

} // namespace

void ReadSettings(TSettings& settings, TSettingsOrigin* origin)
{
    // Starting from defaults means a missing value leaves its default in place.
    settings = TSettings{};
    if (origin) {
        *origin = TSettingsOrigin{};
        origin->Read = true;
    }
    // Declared after the origin is reset, so that reset cannot wipe the copy the recorder makes on
    // exit.
    OriginRecorder recorder{origin, settings};

    std::unique_ptr<platform::IRegKey> key;
    try {
        key = platform::Registry().OpenKey(platform::Hive::CurrentUser, kSettingsKey, platform::RegAccess::Read,
                                           false);
    } catch (const EOSError&) {
        // StoreFailed is set before rethrowing, which makes WriteSettings write nothing at all.
        if (origin)
            origin->StoreFailed = true;
        throw;
    }
    // The key is opened without creating it. A missing key marks every value as known-missing, so
    // the defaults are all written at exit.
    if (!key) {
        if (origin)
            origin->Known.set();
        return;
    }
    for (size_t i = 0; i < kValues.size(); ++i) {
        const ValueDef& def = kValues[i];
        // A missing value still gets its Known bit below. A value that throws ends the loop before
        // its bit is set, so it and every later value stay unknown.
        if (auto v = key->QueryValue(def.name)) {
            std::visit(
                [&](auto member) {
                    using T = std::remove_cvref_t<decltype(settings.*member)>;
                    // Only the number 1 reads as true; 0, 2 or any other number reads as false.
                    if constexpr (std::is_same_v<T, bool>)
                        settings.*member = ReadNumber(*v, def.name) == 1;
                    else if constexpr (std::is_same_v<T, int32_t>)
                        settings.*member = int32_t(ReadNumber(*v, def.name));
                    else
                        settings.*member = ReadString(*v, def.name);
                },
                def.field);
        }
        if (origin)
            origin->Known.set(i);
    }
}

void WriteSettings(const TSettings& settings, const std::string& exeName,
                   const TSettingsOrigin* origin)
{
    const TSettings s = settings;
    // An origin that was never filled, or whose store could not be read, stops everything here,
    // the login start included.
    if (origin && (!origin->Read || origin->StoreFailed))
        return;
    auto wanted = [&](size_t i) {
        // Without an origin every value is wanted. Otherwise a value is wanted when it is known or
        // differs from AsRead. E.g. after a read that failed at ProxyHost (index 6), indices 6 to
        // 11 are written only if the program changed them.
        return !origin || origin->Known[i] || !SameField(s, origin->AsRead, kValues[i].field);
    };
    bool any = false;
    for (size_t i = 0; i < kValues.size(); ++i)
        any = any || wanted(i);

    // The key is opened, and created if needed, only when at least one value is to be written.
    if (any) {
        auto key = platform::Registry().OpenKey(platform::Hive::CurrentUser, kSettingsKey,
                                                platform::RegAccess::ReadWrite, true);
        // A null key skips the values silently, yet the login start below still runs.
        if (key) {
            // Collected first and stored as one change: the settings file is
            // written once.
            std::vector<std::pair<std::string, RegValue>> values;
            for (size_t i = 0; i < kValues.size(); ++i) {
                if (!wanted(i))
                    continue;
                const ValueDef& def = kValues[i];
                RegValue v = std::visit(
                    [&](auto member) {
                        using T = std::remove_cvref_t<decltype(s.*member)>;
                        if constexpr (std::is_same_v<T, bool>)
                            return RegValue::Dword(s.*member ? 1 : 0);
                        else if constexpr (std::is_same_v<T, int32_t>)
                            return RegValue::Dword(uint32_t(s.*member));
                        else
                            return RegValue::String(s.*member);
                    },
                    def.field);
                values.emplace_back(def.name, std::move(v));
            }
            try {
                key->SetValues(values);
            } catch (const std::exception&) {
                // Nothing was stored; the message names the first value.
                throw ERegistryException(
                    Quoted("Failed to set data for '%s'", values.empty() ? "" : values.front().first.c_str()));
            }
        }
    }

    // The login entry is touched only when AutoRun is wanted, by the same rule as the stored
    // values.
    if (!wanted(kAutoRunIndex))
        return;
    if (s.AutoRun) {
        try {
            platform::LoginStart().SetStartAtLogin(true, exeName + " /ot");
        } catch (const std::exception&) {
            // The exeName is not in the message, which names the login entry instead.
            throw ERegistryException(Quoted("Failed to set data for '%s'", kLoginEntryName));
        }
    } else {
        // Errors while removing the entry propagate as thrown, without being rewrapped.
        platform::LoginStart().SetStartAtLogin(false, "");
    }
}

namespace {

// The window's subkey is built under the settings key, e.g. name "Main" gives kSettingsKey +
// "\\Windows\\Main".
std::string WindowKey(const std::string& name) { return std::string(kSettingsKey) + "\\Windows\\" + name; }

bool SideInRange(int64_t side) { return side >= 1 && side <= kMaxWindowSide; }

// A side as stored: a number of at most four bytes, else nothing.
std::optional<int64_t> StoredSide(platform::IRegKey& key, const char* name)
{
    const auto v = key.QueryValue(name);
    // Exactly four bytes of number type are needed. Anything else counts as absent.
    if (!v || v->type != RegType::Dword || v->data.size() != 4)
        return std::nullopt;
    uint32_t x = 0;
    for (size_t i = 0; i < 4; ++i)
        x |= uint32_t(v->data[i]) << (8 * i);
    // The value is read as signed, so bytes FF FF FF FF give -1, which the range check then
    // rejects.
    return int64_t(int32_t(x));
}

} // namespace

std::optional<TWindowSize> ReadWindowSize(const std::string& name)
{
    std::unique_ptr<platform::IRegKey> key;
    try {
        key = platform::Registry().OpenKey(platform::Hive::CurrentUser, WindowKey(name),
                                           platform::RegAccess::Read, false);
    } catch (const std::exception&) {
        return std::nullopt; // an unreadable or damaged store: the default size
    }
    if (!key)
        return std::nullopt;
    const auto width = StoredSide(*key, "Width"), height = StoredSide(*key, "Height");
    // One bad side discards both, and the caller uses its default size.
    if (!width || !height || !SideInRange(*width) || !SideInRange(*height))
        return std::nullopt;
    return TWindowSize{int32_t(*width), int32_t(*height)};
}

void WriteWindowSize(const std::string& name, TWindowSize size)
{
    // A size out of range is silently not stored, and no error is raised.
    if (!SideInRange(size.Width) || !SideInRange(size.Height))
        return;
    auto key = platform::Registry().OpenKey(platform::Hive::CurrentUser, WindowKey(name),
                                            platform::RegAccess::ReadWrite, true);
    // A key that could neither be opened nor created is reported under the window's name.
    if (!key)
        throw ERegistryException(Quoted("Failed to set data for '%s'", name.c_str()));
    try {
        key->SetValues({{"Width", RegValue::Dword(uint32_t(size.Width))},
                        {"Height", RegValue::Dword(uint32_t(size.Height))}});
    } catch (const std::exception&) {
        throw ERegistryException(Quoted("Failed to set data for '%s'", name.c_str()));
    }
}
