#pragma once

#include <optional>
#include <utility>
#include <variant>

// A function's result or what was wrong with its input, for conversions
// whose failure is an ordinary answer: the caller decides whether it is a
// box, a red field or an exception. Error must be a type of its own, never
// convertible from Value.
template<typename Value, typename Error>
class Expected final
{
public:
    // Not explicit: a function returns its value or its error as it is.
    Expected(Value value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Expected(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const { return m_state.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // Only with has_value().
    const Value &operator*() const & { return std::get<0>(m_state); }
    Value &&operator*() && { return std::get<0>(std::move(m_state)); }
    const Value *operator->() const { return &std::get<0>(m_state); }
    // Only without has_value().
    const Error &error() const { return std::get<1>(m_state); }

    // The value, or none where what was wrong does not matter to the caller.
    std::optional<Value> toOptional() &&
    {
        if (!has_value())
            return std::nullopt;
        return std::get<0>(std::move(m_state));
    }

private:
    std::variant<Value, Error> m_state;
};
