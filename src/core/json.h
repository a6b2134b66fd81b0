#pragma once
// JSON for every record the programs receive, store or send.
//
// Reading is strict and its texts are fixed ("missing field `k` at line 1 column 2"): stored files
// and signed documents are refused on any key outside a record's list, on repeated keys, on numbers
// outside a member's width, on a byte-order mark, raw control characters, invalid UTF-8 and lone
// surrogate escapes. Records are read from text in one pass against their descriptor, so an unknown
// key fails before its value is looked at and the first fault in text order is the one reported.
// The same descriptors read an already-parsed `Value` (command arguments), then without positions.
//
// Describing a record (once, next to the struct, in the struct's own namespace):
//
//     struct Artifact { std::string url; std::uint64_t size = 0; std::optional<std::string> note;
//                       std::uint8_t tries = 0; };
//     inline auto json_record(velko::json::For<Artifact>) {
//         using R = Artifact;
//         return velko::json::record<R>("Artifact",
//             velko::json::field("url", &R::url),             // required
//             velko::json::field("size", &R::size),           // required (u64)
//             velko::json::field("note", &R::note),           // optional: absent or null = none
//             velko::json::field_or("tries", &R::tries, 0));  // absent = 0 (null is refused)
//     }
//
//     Result<Artifact> a = json::parse<Artifact>(bytes);       // whole document
//     Result<Artifact> b = json::from_value<Artifact>(value);  // already parsed, no positions
//     std::string text = json::to_pretty(a.value());           // every key, field order, null for none
//
// A std::optional member is optional: absent or null in the object form gives none,
// in the array form the element must be present (null or a value). `field_or` members may be left out
// in both forms. `.allow_unknown()` on a record skips keys outside its list instead of refusing them.
// Member types: std::string, bool, unsigned and signed integers (u8..u64, i8..i64), double, Value,
// std::optional<T>, std::vector<T>, std::map<std::string, T> (a repeated key keeps the last value) and
// described records; specialise `velko::json::Codec<T>` for anything else.
#include "core/result.h"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace velko::json {

// ---------------------------------------------------------------------------------------------
// Values

// A number keeps the class it was read as; the canonical writer refuses floating point by class,
// not by amount, so 1.0 stays floating point.
class Number {
public:
    enum class Kind : std::uint8_t { unsigned_integer, negative_integer, floating };

    Number() = default;
    static Number from_unsigned(std::uint64_t v);
    static Number from_signed(std::int64_t v);  // 0 and above become unsigned_integer
    static Number from_double(double v);
    // As read from a document; `source` is the number's text there.
    static Number parsed(Kind kind, std::uint64_t u, std::int64_t i, double d, std::string_view source);

    Kind kind() const { return kind_; }
    bool is_unsigned() const { return kind_ == Kind::unsigned_integer; }
    bool is_negative_integer() const { return kind_ == Kind::negative_integer; }
    bool is_floating() const { return kind_ == Kind::floating; }
    std::uint64_t as_unsigned() const { return u_; }  // meaningful for unsigned_integer
    std::int64_t as_signed() const { return i_; }     // meaningful for negative_integer
    double as_double() const;                         // any kind
    // The text the number had in its document; empty for a number built in code.
    const std::string& source() const { return source_; }
    // Written form: integers in decimal, floating point as the shortest text that reads back to the
    // same double ("1.0", "1e300"); non-finite values as null.
    std::string to_string() const;

    friend bool operator==(const Number& a, const Number& b);

private:
    Kind kind_ = Kind::unsigned_integer;
    std::uint64_t u_ = 0;
    std::int64_t i_ = 0;
    double d_ = 0.0;
    std::string source_;
};

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;  // members in their document (or insertion) order

class Value {
public:
    enum class Kind : std::uint8_t { null, boolean, number, string, array, object };

    Value() noexcept;
    Value(std::nullptr_t) noexcept;
    Value(bool b);
    Value(Number n);
    template <std::integral I>
        requires(!std::same_as<I, bool> && !std::same_as<I, char>)
    Value(I v) : Value(std::is_signed_v<I> ? Number::from_signed(static_cast<std::int64_t>(v))
                                           : Number::from_unsigned(static_cast<std::uint64_t>(v))) {}
    Value(double d);
    Value(const char* s);
    Value(std::string_view s);
    Value(std::string s);
    Value(Array a);
    Value(Object o);
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    static Value array(std::initializer_list<Value> items = {});
    static Value object();

    Kind kind() const;
    bool is_null() const { return kind() == Kind::null; }
    bool is_bool() const { return kind() == Kind::boolean; }
    bool is_number() const { return kind() == Kind::number; }
    bool is_string() const { return kind() == Kind::string; }
    bool is_array() const { return kind() == Kind::array; }
    bool is_object() const { return kind() == Kind::object; }

    // Accessors; calling one for another kind is a programming error (std::bad_variant_access).
    bool as_bool() const;
    const Number& as_number() const;
    const std::string& as_string() const;
    const Array& as_array() const;
    Array& as_array();
    const Object& as_object() const;
    Object& as_object();

    // Object member by key, or nullptr (also when this is not an object).
    const Value* find(std::string_view key) const;
    Value* find(std::string_view key);

    // Builders. `add` appends a member without looking for an earlier one with the same key (records
    // are built in their field order); `set` replaces the value of an existing key or appends.
    Value& add(std::string key, Value value) &;
    Value&& add(std::string key, Value value) &&;
    Value& set(std::string_view key, Value value);
    Value& push(Value value) &;
    Value&& push(Value value) &&;

    // Objects compare as ordered member lists.
    friend bool operator==(const Value& a, const Value& b);

private:
    std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

struct Member {
    std::string key;
    Value value;
    friend bool operator==(const Member& a, const Member& b) = default;
};

// How the reader names a value in "invalid type: ..." and "invalid value: ..." texts: "null",
// "boolean `true`", "integer `-1`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& value);

// ---------------------------------------------------------------------------------------------
// Parsing and writing plain values

struct ParseOptions {
    // Objects keep every member, repeated keys included, so that reading a record from the value
    // reports "duplicate field" (command arguments must refuse repeated keys too). By default a
    // repeated key keeps its first position and its last value.
    bool keep_duplicate_keys = false;
};

// One JSON document with only whitespace around it. Objects keep their member order.
Result<Value> parse_value(std::string_view text, const ParseOptions& options = {});

// Compact (no whitespace) and pretty (two-space indent, no final line feed, `[]` and `{}` for empty
// containers) forms. Strings escape `"`, `\`, and U+0000..U+001F (\b \t \n \f \r, else \u00xx);
// everything else, the solidus and U+007F included, is written as its UTF-8 bytes.
std::string to_compact(const Value& value);
std::string to_pretty(const Value& value);
void write_compact(const Value& value, std::string& out);
void write_pretty(const Value& value, std::string& out);
// One string literal, quotes included, with the escaping above.
void write_string(std::string_view text, std::string& out);

// Canonical form (RFC 8785): no whitespace, object keys sorted, the string escaping above.
struct CanonicalOptions {
    // Signed messages hold no floating-point number and only ASCII keys; these are the refusals.
    std::string_view floating_point_message = "JCS release mesajı kayan nokta içeremez";
    std::string_view non_ascii_key_message = "JCS release anahtarları ASCII olmalı";
    // General RFC 8785: floating point in its ECMAScript form, keys of any text ordered by UTF-16 code
    // units. Integers are always written in full digits.
    bool allow_floating_point = false;
    bool allow_non_ascii_keys = false;
};
// On an error `out` holds a partial write that the caller discards.
Result<void> write_canonical(const Value& value, std::string& out, const CanonicalOptions& options = {});
Result<std::string> to_canonical(const Value& value, const CanonicalOptions& options = {});
// ECMAScript Number::toString of a finite double ("1e+21", "0.000001", "-0" as "0").
std::string ecmascript_number(double value);

// ---------------------------------------------------------------------------------------------
// The streaming reader: used by the record machinery below, and by hand-written readers that need a
// JSON value at a position ("read one optional text, then go on").

struct Position {
    std::size_t line = 1;    // from 1
    std::size_t column = 0;  // bytes consumed on the line
};

class Reader {
public:
    explicit Reader(std::string_view text, const ParseOptions& options = {});

    // The error so far: message with " at line L column C". Empty while ok().
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    Position position() const;

    // Next byte after whitespace (space, tab, line feed, carriage return), or -1 at the end.
    int peek();
    // After the document: only whitespace may follow ("trailing characters").
    bool finish();

    // Scalars. Each returns false with the error recorded. `expected` is the expectation text of the
    // invalid-type message.
    bool read_string(std::string& out, std::string_view expected = "a string");
    bool read_bool(bool& out, std::string_view expected = "a boolean");
    bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected);
    bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected);
    bool read_double(double& out, std::string_view expected = "f64");
    bool read_value(Value& out);
    bool skip_value();
    // For optional values: when the next value begins with `n` it must be `null` ("expected ident"
    // otherwise) and is consumed, `is_null` true; anything else is left for the inner reader.
    bool read_null(bool& is_null);

    // Containers. `open_*` fail as an invalid type with `expected` on any other value.
    enum class Form { object, array };
    bool open_record(std::string_view expected, Form& form);
    bool open_object(std::string_view expected);
    bool open_array(std::string_view expected);
    // `more` is false at the closing bracket, which stays for close_*.
    bool next_key(std::string& key, bool& more);
    bool read_colon();
    bool close_object();
    bool next_element(bool& more);
    bool close_array();

    // Errors raised by a record between its brackets. `fail_member` is for a key just read (unknown,
    // duplicate); `fail_object_end` / `fail_array_end` for faults found at the closing bracket
    // (missing field, invalid length), which is consumed first so the position is after it.
    bool fail_member(std::string message);
    bool fail_object_end(std::string message);
    bool fail_array_end(std::string message);
    // An error at the current position.
    bool fail(std::string message);

private:
    friend struct ReaderAccess;
    std::string_view text_;
    std::size_t index_ = 0;
    int remaining_depth_ = 128;
    std::vector<bool> first_;  // per open container: no member read yet
    bool keep_duplicate_keys_ = false;
    std::string error_;
};

// ---------------------------------------------------------------------------------------------
// Record descriptors

template <class T>
struct For {};

enum class Presence : std::uint8_t { required, optional, defaulted };

template <class R, class M>
struct Field {
    using record_type = R;
    using member_type = M;
    std::string_view key;
    M R::*member;
    Presence presence;
    M fallback{};  // for defaulted members
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Required member, or optional when the member is a std::optional.
template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
    return Field<R, M>{key, member, is_optional<M>::value ? Presence::optional : Presence::required, M{}};
}
// Member that takes `fallback` (by default M{}) when it is absent, in either form.
template <class R, class M>
Field<R, M> field_or(std::string_view key, M R::*member, std::type_identity_t<M> fallback = M{}) {
    return Field<R, M>{key, member, Presence::defaulted, std::move(fallback)};
}

template <class R, class... F>
struct RecordDescriptor {
    std::string_view name;  // "MaintenanceState": texts say "struct MaintenanceState"
    std::tuple<F...> fields;
    bool deny_unknown = true;

    static constexpr std::size_t size = sizeof...(F);
    RecordDescriptor allow_unknown() const {
        RecordDescriptor copy = *this;
        copy.deny_unknown = false;
        return copy;
    }
    std::array<std::string_view, sizeof...(F)> keys() const {
        return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(F)>{f.key...}; },
                          fields);
    }
};

template <class R, class... F>
RecordDescriptor<R, F...> record(std::string_view name, F... fields) {
    static_assert((std::is_same_v<typename F::record_type, R> && ...), "every field must belong to the record");
    return RecordDescriptor<R, F...>{name, std::tuple<F...>(std::move(fields)...), true};
}

template <class T>
concept Described = requires { json_record(For<T>{}); };

// ---------------------------------------------------------------------------------------------
// Texts shared by the text and value readers

namespace text {
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_field(std::string_view key, std::span<const std::string_view> expected);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string struct_expected(std::string_view name);                       // "struct X"
std::string struct_with_elements(std::string_view name, std::size_t n);  // "struct X with N elements"
}  // namespace text

// ---------------------------------------------------------------------------------------------
// Codecs: how one member type is read and written.
//
//   static bool read(Reader& in, T& out);                         // from text; error kept in `in`
//   static bool read(const Value& in, T& out, std::string& err);  // from a value; err without position
//   static Value to_value(const T& v);

template <class T, class Enable = void>
struct Codec;

template <>
struct Codec<std::string> {
    static bool read(Reader& in, std::string& out) { return in.read_string(out); }
    static bool read(const Value& in, std::string& out, std::string& err);
    static Value to_value(const std::string& v) { return Value(v); }
};

template <>
struct Codec<bool> {
    static bool read(Reader& in, bool& out) { return in.read_bool(out); }
    static bool read(const Value& in, bool& out, std::string& err);
    static Value to_value(bool v) { return Value(v); }
};

namespace detail {
template <class I>
constexpr std::string_view width_name() {
    if constexpr (std::is_signed_v<I>) {
        if constexpr (sizeof(I) == 1) return "i8";
        else if constexpr (sizeof(I) == 2) return "i16";
        else if constexpr (sizeof(I) == 4) return "i32";
        else return "i64";
    } else {
        if constexpr (sizeof(I) == 1) return "u8";
        else if constexpr (sizeof(I) == 2) return "u16";
        else if constexpr (sizeof(I) == 4) return "u32";
        else return "u64";
    }
}
bool value_to_unsigned(const Value& in, std::uint64_t max, std::string_view expected, std::uint64_t& out,
                       std::string& err);
bool value_to_signed(const Value& in, std::int64_t min, std::int64_t max, std::string_view expected,
                     std::int64_t& out, std::string& err);
bool value_to_double(const Value& in, double& out, std::string& err);
}  // namespace detail

template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct Codec<I> {
    static bool read(Reader& in, I& out) {
        if constexpr (std::is_signed_v<I>) {
            std::int64_t v = 0;
            if (!in.read_signed(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(),
                                detail::width_name<I>()))
                return false;
            out = static_cast<I>(v);
        } else {
            std::uint64_t v = 0;
            if (!in.read_unsigned(v, std::numeric_limits<I>::max(), detail::width_name<I>())) return false;
            out = static_cast<I>(v);
        }
        return true;
    }
    static bool read(const Value& in, I& out, std::string& err) {
        if constexpr (std::is_signed_v<I>) {
            std::int64_t v = 0;
            if (!detail::value_to_signed(in, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(),
                                         detail::width_name<I>(), v, err))
                return false;
            out = static_cast<I>(v);
        } else {
            std::uint64_t v = 0;
            if (!detail::value_to_unsigned(in, std::numeric_limits<I>::max(), detail::width_name<I>(), v, err))
                return false;
            out = static_cast<I>(v);
        }
        return true;
    }
    static Value to_value(I v) { return Value(v); }
};

template <>
struct Codec<double> {
    static bool read(Reader& in, double& out) { return in.read_double(out); }
    static bool read(const Value& in, double& out, std::string& err) { return detail::value_to_double(in, out, err); }
    static Value to_value(double v) { return Value(v); }
};

template <>
struct Codec<Value> {
    static bool read(Reader& in, Value& out) { return in.read_value(out); }
    static bool read(const Value& in, Value& out, std::string&) {
        out = in;
        return true;
    }
    static Value to_value(const Value& v) { return v; }
};

template <class T>
struct Codec<std::optional<T>> {
    static bool read(Reader& in, std::optional<T>& out) {
        bool is_null = false;
        if (!in.read_null(is_null)) return false;
        if (is_null) {
            out.reset();
            return true;
        }
        T inner{};
        if (!Codec<T>::read(in, inner)) return false;
        out = std::move(inner);
        return true;
    }
    static bool read(const Value& in, std::optional<T>& out, std::string& err) {
        if (in.is_null()) {
            out.reset();
            return true;
        }
        T inner{};
        if (!Codec<T>::read(in, inner, err)) return false;
        out = std::move(inner);
        return true;
    }
    static Value to_value(const std::optional<T>& v) { return v ? Codec<T>::to_value(*v) : Value(); }
};

template <class T>
struct Codec<std::vector<T>> {
    static bool read(Reader& in, std::vector<T>& out) {
        out.clear();
        if (!in.open_array("a sequence")) return false;
        for (;;) {
            bool more = false;
            if (!in.next_element(more)) return false;
            if (!more) break;
            T item{};
            if (!Codec<T>::read(in, item)) return false;
            out.push_back(std::move(item));
        }
        return in.close_array();
    }
    static bool read(const Value& in, std::vector<T>& out, std::string& err) {
        if (!in.is_array()) {
            err = text::invalid_type(describe(in), "a sequence");
            return false;
        }
        out.clear();
        for (const Value& element : in.as_array()) {
            T item{};
            if (!Codec<T>::read(element, item, err)) return false;
            out.push_back(std::move(item));
        }
        return true;
    }
    static Value to_value(const std::vector<T>& v) {
        Array a;
        a.reserve(v.size());
        for (const T& item : v) a.push_back(Codec<T>::to_value(item));
        return Value(std::move(a));
    }
};

template <class T>
struct Codec<std::map<std::string, T>> {
    static bool read(Reader& in, std::map<std::string, T>& out) {
        out.clear();
        if (!in.open_object("a map")) return false;
        for (;;) {
            bool more = false;
            std::string key;
            if (!in.next_key(key, more)) return false;
            if (!more) break;
            if (!in.read_colon()) return false;
            T item{};
            if (!Codec<T>::read(in, item)) return false;
            out.insert_or_assign(std::move(key), std::move(item));
        }
        return in.close_object();
    }
    static bool read(const Value& in, std::map<std::string, T>& out, std::string& err) {
        if (!in.is_object()) {
            err = text::invalid_type(describe(in), "a map");
            return false;
        }
        out.clear();
        for (const Member& m : in.as_object()) {
            T item{};
            if (!Codec<T>::read(m.value, item, err)) return false;
            out.insert_or_assign(m.key, std::move(item));
        }
        return true;
    }
    static Value to_value(const std::map<std::string, T>& v) {
        Value o = Value::object();
        for (const auto& [key, item] : v) o.add(key, Codec<T>::to_value(item));
        return o;
    }
};

namespace detail {

// Calls fn(field) for the field at runtime index `index`.
template <class Tuple, class Fn, std::size_t... I>
bool visit_field(const Tuple& fields, std::size_t index, Fn&& fn, std::index_sequence<I...>) {
    bool result = false;
    // The fold only stops at the matching field; its value is not needed.
    static_cast<void>(((I == index ? (result = fn(std::get<I>(fields)), true) : false) || ...));
    return result;
}

template <std::size_t N>
int index_of(const std::array<std::string_view, N>& keys, std::string_view key) {
    for (std::size_t i = 0; i < N; ++i)
        if (keys[i] == key) return static_cast<int>(i);
    return -1;
}

// Object form at the closing brace: defaults and none for the members not seen; the index of the
// first required member not seen, or -1.
template <class R, class D>
int fill_absent(R& out, const D& d, const std::array<bool, D::size>& seen) {
    for (std::size_t i = 0; i < D::size; ++i) {
        if (seen[i]) continue;
        bool missing = false;
        visit_field(d.fields, i, [&](const auto& f) {
            using M = typename std::decay_t<decltype(f)>::member_type;
            if (f.presence == Presence::required) missing = true;
            else if (f.presence == Presence::defaulted) out.*(f.member) = f.fallback;
            else out.*(f.member) = M{};
            return true;
        }, std::make_index_sequence<D::size>{});
        if (missing) return static_cast<int>(i);
    }
    return -1;
}

template <class R, class D>
bool read_record(Reader& in, R& out, const D& d) {
    constexpr std::size_t N = D::size;
    const auto keys = d.keys();
    Reader::Form form;
    if (!in.open_record(text::struct_expected(d.name), form)) return false;
    auto seq = std::make_index_sequence<N>{};
    if (form == Reader::Form::object) {
        std::array<bool, N> seen{};
        std::string key;
        for (;;) {
            bool more = false;
            if (!in.next_key(key, more)) return false;
            if (!more) break;
            const int index = index_of(keys, key);
            if (index < 0) {
                if (d.deny_unknown) return in.fail_member(text::unknown_field(key, keys));
                if (!in.read_colon() || !in.skip_value()) return false;
                continue;
            }
            if (seen[index]) return in.fail_member(text::duplicate_field(key));
            seen[index] = true;
            if (!in.read_colon()) return false;
            const auto& fields = d.fields;
            if (!visit_field(fields, static_cast<std::size_t>(index), [&](const auto& f) {
                    using M = typename std::decay_t<decltype(f)>::member_type;
                    return Codec<M>::read(in, out.*(f.member));
                }, seq))
                return false;
        }
        const int missing = fill_absent(out, d, seen);
        if (missing >= 0) return in.fail_object_end(text::missing_field(keys[static_cast<std::size_t>(missing)]));
        return in.close_object();
    }
    bool ended = false;
    for (std::size_t i = 0; i < N; ++i) {
        bool more = false;
        if (!ended) {
            if (!in.next_element(more)) return false;
            ended = !more;
        }
        const auto& fields = d.fields;
        bool short_array = false;
        if (!visit_field(fields, i, [&](const auto& f) {
                using M = typename std::decay_t<decltype(f)>::member_type;
                if (!ended) return Codec<M>::read(in, out.*(f.member));
                if (f.presence != Presence::defaulted) {
                    short_array = true;
                    return false;
                }
                out.*(f.member) = f.fallback;
                return true;
            }, seq)) {
            if (short_array) return in.fail_array_end(text::invalid_length(i, text::struct_with_elements(d.name, N)));
            return false;
        }
    }
    return in.close_array();
}

template <class R, class D>
bool read_record(const Value& in, R& out, const D& d, std::string& err) {
    constexpr std::size_t N = D::size;
    const auto keys = d.keys();
    auto seq = std::make_index_sequence<N>{};
    if (in.is_object()) {
        std::array<bool, N> seen{};
        for (const Member& m : in.as_object()) {
            const int index = index_of(keys, m.key);
            if (index < 0) {
                if (d.deny_unknown) {
                    err = text::unknown_field(m.key, keys);
                    return false;
                }
                continue;
            }
            if (seen[index]) {
                err = text::duplicate_field(m.key);
                return false;
            }
            seen[index] = true;
            const auto& fields = d.fields;
            if (!visit_field(fields, static_cast<std::size_t>(index), [&](const auto& f) {
                    using M = typename std::decay_t<decltype(f)>::member_type;
                    return Codec<M>::read(m.value, out.*(f.member), err);
                }, seq))
                return false;
        }
        const int missing = fill_absent(out, d, seen);
        if (missing >= 0) {
            err = text::missing_field(keys[static_cast<std::size_t>(missing)]);
            return false;
        }
        return true;
    }
    if (in.is_array()) {
        const Array& items = in.as_array();
        for (std::size_t i = 0; i < N; ++i) {
            const auto& fields = d.fields;
            bool short_array = false;
            if (!visit_field(fields, i, [&](const auto& f) {
                    using M = typename std::decay_t<decltype(f)>::member_type;
                    if (i < items.size()) return Codec<M>::read(items[i], out.*(f.member), err);
                    if (f.presence != Presence::defaulted) {
                        short_array = true;
                        return false;
                    }
                    out.*(f.member) = f.fallback;
                    return true;
                }, seq)) {
                if (short_array) err = text::invalid_length(i, text::struct_with_elements(d.name, N));
                return false;
            }
        }
        if (items.size() > N) {
            err = text::invalid_length(items.size(), "fewer elements in array");
            return false;
        }
        return true;
    }
    err = text::invalid_type(describe(in), text::struct_expected(d.name));
    return false;
}

template <class R, class D>
Value record_to_value(const R& v, const D& d) {
    Object members;
    members.reserve(D::size);
    std::apply([&](const auto&... f) {
        (members.push_back(Member{std::string(f.key),
                                  Codec<typename std::decay_t<decltype(f)>::member_type>::to_value(v.*(f.member))}),
         ...);
    }, d.fields);
    return Value(std::move(members));
}

}  // namespace detail

namespace detail {
// A record's descriptor is built once per process; json_record must not depend on run-time state.
template <class R>
const auto& descriptor() {
    static const auto d = json_record(For<R>{});
    return d;
}
}  // namespace detail

template <Described R>
struct Codec<R> {
    static bool read(Reader& in, R& out) { return detail::read_record(in, out, detail::descriptor<R>()); }
    static bool read(const Value& in, R& out, std::string& err) {
        return detail::read_record(in, out, detail::descriptor<R>(), err);
    }
    static Value to_value(const R& v) { return detail::record_to_value(v, detail::descriptor<R>()); }
};

template <class T>
concept Encodable = requires(const T& v) { Codec<T>::to_value(v); };

// ---------------------------------------------------------------------------------------------
// Reading and writing typed values

// One value of type T at the reader's position (whitespace before it is skipped).
template <class T>
bool read(Reader& in, T& out) {
    return Codec<T>::read(in, out);
}

// A whole document: whitespace, one T, whitespace, end.
template <class T>
Result<T> parse(std::string_view text) {
    Reader in(text);
    T out{};
    if (!Codec<T>::read(in, out) || !in.finish()) return Error(in.error());
    return out;
}

// From an already-parsed value; error texts without a position.
template <class T>
Result<T> from_value(const Value& value) {
    T out{};
    std::string err;
    if (!Codec<T>::read(value, out, err)) return Error(std::move(err));
    return out;
}

template <Encodable T>
    requires(!std::is_same_v<T, Value>)
Value to_value(const T& v) {
    return Codec<T>::to_value(v);
}
template <Encodable T>
    requires(!std::is_same_v<T, Value>)
std::string to_compact(const T& v) {
    return to_compact(Codec<T>::to_value(v));
}
template <Encodable T>
    requires(!std::is_same_v<T, Value>)
std::string to_pretty(const T& v) {
    return to_pretty(Codec<T>::to_value(v));
}

// ---------------------------------------------------------------------------------------------

inline Value::~Value() = default;

}  // namespace velko::json
