#pragma once

// The decoding view over a nlohmann DOM value (see decode_rules.h). Internal to the models unit.

#include "models/decode_rules.h"
#include "models/json.h"

#include <optional>
#include <string_view>

namespace tavelin::decoding {

class NlohmannView {
public:
    explicit NlohmannView(const Json& value) : m_value(&value) {}

    JsonKind kind() const
    {
        switch (m_value->type()) {
        case Json::value_t::null:
            return JsonKind::Null;
        case Json::value_t::boolean:
            return JsonKind::Boolean;
        case Json::value_t::number_integer:
            return JsonKind::Integer;
        case Json::value_t::number_unsigned:
            return JsonKind::Unsigned;
        case Json::value_t::number_float:
            return JsonKind::Float;
        case Json::value_t::string:
            return JsonKind::String;
        case Json::value_t::array:
            return JsonKind::Array;
        case Json::value_t::object:
            return JsonKind::Object;
        default:
            return JsonKind::Other;
        }
    }

    bool boolean() const { return m_value->get_ref<const Json::boolean_t&>(); }
    std::int64_t integer() const { return m_value->get_ref<const Json::number_integer_t&>(); }
    std::uint64_t unsignedInteger() const { return m_value->get_ref<const Json::number_unsigned_t&>(); }
    double floating() const { return m_value->get_ref<const Json::number_float_t&>(); }
    std::string_view string() const { return m_value->get_ref<const Json::string_t&>(); }

    std::optional<NlohmannView> find(std::string_view key) const
    {
        // A hand-written scan: Json::find wants a std::string, and the key lists are short.
        const Json* found = nullptr;
        for (const auto& [name, member] : m_value->get_ref<const Json::object_t&>()) {
            if (name == key)
                found = &member;
        }
        if (!found)
            return std::nullopt;
        return NlohmannView(*found);
    }

    template <class F>
    void forEachElement(F&& visit) const
    {
        for (const auto& element : m_value->get_ref<const Json::array_t&>())
            visit(NlohmannView(element));
    }

private:
    const Json* m_value;
};

} // namespace tavelin::decoding
