#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace tonweave {

// The failure half of a Result: one message text.
struct Error {
    std::string message;
};

// Either a value (alternative 0) or an Error (alternative 1). Header code: each side compiles
// its own instances.
template <typename T>
class Result {
public:
    Result(T value) : state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state(std::in_place_index<1>, std::move(error)) {}

    bool isSuccess() const { return state.index() == 0; }
    bool isError() const { return state.index() == 1; }
    std::size_t index() const { return state.index(); }

    // A copy of the held value; a failed result has none to give.
    T value() const {
        if (const T* held = std::get_if<0>(&state)) return *held;
        throw std::runtime_error("Result does not contain a value, operation failed.");
    }
    // The error of a failed result; an empty message for a successful one.
    const std::string& errorMessage() const {
        static const std::string none;
        const Error* held = std::get_if<1>(&state);
        return held ? held->message : none;
    }

private:
    std::variant<T, Error> state;
};

// Success (alternative 0) or an Error (alternative 1); default-constructed it is a success.
template <>
class Result<void> {
public:
    Result() = default;
    Result(Error error) : state(std::in_place_index<1>, std::move(error)) {}

    bool isSuccess() const { return state.index() == 0; }
    bool isError() const { return state.index() == 1; }
    std::size_t index() const { return state.index(); }
    const std::string& errorMessage() const {
        static const std::string none;
        const Error* held = std::get_if<1>(&state);
        return held ? held->message : none;
    }

private:
    std::variant<std::monostate, Error> state;
};

}  // namespace tonweave
