#pragma once
// Fallible calls return Result<T>: a value or one user-facing message text.
// A cause is appended to the message after ": ", so a text reads like
// "Dosya okunamadı: No such file or directory".
// A layer whose callers branch on more than a text names its own error type: Result<T, HttpError>.
#include <concepts>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace velko {

struct Error {
    std::string message;
    // The machine part, for callers that must branch on a failure: the system's error number when a
    // system call failed (errno), 0 otherwise.
    int os_code = 0;
    Error() = default;
    explicit Error(std::string text, int code = 0) : message(std::move(text)), os_code(code) {}
    // "context: cause"
    static Error with_cause(std::string_view context, std::string_view cause);
    // "context: cause", keeping the cause's code.
    static Error with_cause(std::string_view context, const Error& cause);
};

template <typename T, typename E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : data_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    T&& value() && { return std::get<0>(std::move(data_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const& { return std::get<1>(data_); }
    E&& error() && { return std::get<1>(std::move(data_)); }
    const std::string& message() const
        requires std::same_as<E, Error>
    {
        return error().message;
    }

private:
    std::variant<T, E> data_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const E& error() const& { return error_; }
    E&& error() && { return std::move(error_); }
    const std::string& message() const
        requires std::same_as<E, Error>
    {
        return error_.message;
    }

private:
    E error_;
    bool failed_ = false;
};

inline Error make_error(std::string text) { return Error(std::move(text)); }

}  // namespace velko

// Straight-line error propagation: `VELKO_TRY(auto x, expr);` or `VELKO_TRY_VOID(expr);`
#define VELKO_CONCAT_INNER(a, b) a##b
#define VELKO_CONCAT(a, b) VELKO_CONCAT_INNER(a, b)
#define VELKO_TRY_IMPL(tmp, decl, expr) \
    auto tmp = (expr);                  \
    if (!tmp.ok()) return std::move(tmp).error(); \
    decl = std::move(tmp).value()
#define VELKO_TRY(decl, expr) VELKO_TRY_IMPL(VELKO_CONCAT(velko_try_, __LINE__), decl, expr)
#define VELKO_TRY_VOID(expr)                                        \
    do {                                                            \
        auto velko_try_void_ = (expr);                              \
        if (!velko_try_void_.ok()) return std::move(velko_try_void_).error(); \
    } while (0)
