#pragma once
// A window's settings as one table: each entry names its section and key once,
// with how its value is taken from the window and given back to it, so that the
// keys read at start and the keys written at exit are always the same list.
#include "common/IniFile.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace lumora {

class TIniSettings {
public:
    // get: the value written, and the default when reading (so a key that is
    // missing keeps the control's design value); set: takes a value read.
    // defaultValue, when given, is the default for reading instead.
    TIniSettings& Integer(const char* section, const char* key, std::function<int()> get, std::function<void(int)> set,
                          std::optional<int> defaultValue = {})
    {
        entries_.push_back({section, key, TBinding<int>{std::move(get), std::move(set), defaultValue}});
        return *this;
    }
    TIniSettings& Bool(const char* section, const char* key, std::function<bool()> get, std::function<void(bool)> set)
    {
        entries_.push_back({section, key, TBinding<bool>{std::move(get), std::move(set), {}}});
        return *this;
    }
    TIniSettings& String(const char* section, const char* key, std::function<std::string()> get,
                         std::function<void(const std::string&)> set)
    {
        entries_.push_back({section, key, TBinding<std::string>{std::move(get), std::move(set), {}}});
        return *this;
    }

    // Reads every key in the table's order, each giving its value to the window.
    void Load(const TIniFile& ini) const
    {
        for (const TEntry& e : entries_) {
            std::visit(
                [&](const auto& b) {
                    using T = std::decay_t<decltype(b.Get())>;
                    const T fallback = b.Default ? *b.Default : b.Get();
                    if constexpr (std::is_same_v<T, int>)
                        b.Set(ini.ReadInteger(e.Section, e.Key, fallback));
                    else if constexpr (std::is_same_v<T, bool>)
                        b.Set(ini.ReadBool(e.Section, e.Key, fallback));
                    else
                        b.Set(ini.ReadString(e.Section, e.Key, fallback));
                },
                e.Value);
        }
    }
    // Writes every key in the table's order.
    void Save(TIniFile& ini) const
    {
        for (const TEntry& e : entries_) {
            std::visit(
                [&](const auto& b) {
                    using T = std::decay_t<decltype(b.Get())>;
                    if constexpr (std::is_same_v<T, int>)
                        ini.WriteInteger(e.Section, e.Key, b.Get());
                    else if constexpr (std::is_same_v<T, bool>)
                        ini.WriteBool(e.Section, e.Key, b.Get());
                    else
                        ini.WriteString(e.Section, e.Key, b.Get());
                },
                e.Value);
        }
    }
    // Section and key of every entry, in order.
    std::vector<std::pair<std::string, std::string>> Keys() const
    {
        std::vector<std::pair<std::string, std::string>> keys;
        for (const TEntry& e : entries_)
            keys.emplace_back(e.Section, e.Key);
        return keys;
    }

private:
    template <typename T>
    struct TBinding {
        std::function<T()> Get;
        std::function<void(T)> Set;
        std::optional<T> Default;
    };
    struct TEntry {
        const char* Section;
        const char* Key;
        std::variant<TBinding<int>, TBinding<bool>, TBinding<std::string>> Value;
    };
    std::vector<TEntry> entries_;
};

} // namespace lumora
