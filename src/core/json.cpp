/*
 * Parses JSON text, either into a tree of values or straight into a caller's variables, and writes
 * values back as compact, indented or canonical text. The reader moves one index forward through
 * the text: a caller opens a container, alternates between asking for the next key or element and
 * reading it, then closes the container, and the function that builds whole values follows the
 * same steps. The first failure is stored with its line and column, and false is handed back up
 * through the callers. A number remembers whether it is unsigned, negative or floating, and
 * comparison, error messages and writers all depend on that.
 */
#include "core/json.h"

#include "core/unicode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace velko::json {

// ---------------------------------------------------------------------------------------------
// Number formatting

namespace {

// Shortest digits that read back to `v` (finite, non-zero magnitude) and the decimal exponent kk with
// 10^(kk-1) <= |v| < 10^kk.
void shortest_digits(double v, std::string& digits, int& kk) {
    // Formats in scientific notation and takes the text apart. 1500 gives "1.5e+03": the digits
    // become "15", the exponent 3 and kk 4. 0.001 gives "1e-03", so the digits are "1" and kk is
    // -2. Infinity and NaN have no 'e' to find, so callers must sort them out first.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t e = s.find('e');
    digits.clear();
    for (std::size_t i = 0; i < e; ++i)
        if (s[i] != '.') digits.push_back(s[i]);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int exponent = 0;
    // from_chars accepts a minus sign but not a plus, so the plus has to be stepped over or the
    // exponent would stay 0.
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exponent);
    kk = exponent + 1;
}

// Shortest round-trip form, whole numbers with ".0": "1.0", "0.001", "1e-7", "1.5e300".
std::string shortest_form(double v) {
    // Handled before the digit code, which needs a finite value. Number::to_string writes "null"
    // for these and does not come here.
    if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v < 0 ? "-inf" : "inf");
    std::string out;
    // signbit rather than v < 0, so that negative zero keeps its sign and comes out as "-0.0".
    if (std::signbit(v)) out.push_back('-');
    if (v == 0.0) return out + "0.0";
    std::string d;
    int kk = 0;
    shortest_digits(v, d, kk);
    const int length = static_cast<int>(d.size());
    const int k = kk - length;
    // A whole number whose digits end at or before the decimal point. 1500 has digits "15", kk 4
    // and k 2, giving "15" + "00" + ".0". The limit of 16 makes 1e15 (kk 16) print in full and
    // 1e16 (kk 17) print as "1e16".
    if (0 <= k && kk <= 16) {
        out += d;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (0 < kk && kk <= 16) {
        // The decimal point falls inside the digits: 12.5 has digits "125" and kk 2, so it splits
        // into "12" and "5".
        out.append(d, 0, static_cast<std::size_t>(kk));
        out.push_back('.');
        out.append(d, static_cast<std::size_t>(kk));
    } else if (-5 < kk && kk <= 0) {
        // A small fraction, with -kk zeros after the point. 0.00001 has kk -4 and is written in
        // full; 0.000001 has kk -5, misses this branch and becomes "1e-6".
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += d;
    } else {
        out.push_back(d[0]);
        if (length > 1) {
            out.push_back('.');
            out.append(d, 1);
        }
        out.push_back('e');
        // With one digit before the point the exponent is one less than kk. No plus sign is
        // written, unlike in ecmascript_number.
        out += std::to_string(kk - 1);
    }
    return out;
}

}  // namespace

// Writes a double the way ECMAScript's number-to-string conversion does, which canonical output
// needs. It differs from shortest_form in that whole numbers get no ".0", plain notation reaches
// further in both directions, and positive exponents carry a plus sign. The value must be finite;
// canonical checks that before calling.
std::string ecmascript_number(double v) {
    // Also true for negative zero, which therefore loses its sign here.
    if (v == 0.0) return "0";
    std::string out;
    if (v < 0) out.push_back('-');
    std::string d;
    int n = 0;
    shortest_digits(v, d, n);
    const int k = static_cast<int>(d.size());
    // Whole numbers up to 21 digits are written out: 1e20 has n 21 and becomes a 1 with twenty
    // zeros, while 1e21 has n 22 and becomes "1e+21".
    if (k <= n && n <= 21) {
        out += d;
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out.append(d, 0, static_cast<std::size_t>(n));
        out.push_back('.');
        out.append(d, static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        // 0.000001 has n -5 and gets five zeros after the point; 1e-7 has n -6, fails the range
        // test and goes to the exponent form.
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += d;
    } else {
        out.push_back(d[0]);
        if (k > 1) {
            out.push_back('.');
            out.append(d, 1);
        }
        out.push_back('e');
        // The sign is written by hand and the magnitude through abs, since to_string would add a
        // minus but no plus.
        out.push_back(n - 1 >= 0 ? '+' : '-');
        out += std::to_string(std::abs(n - 1));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Number

Number Number::from_unsigned(std::uint64_t v) {
    Number n;
    n.kind_ = Kind::unsigned_integer;
    n.u_ = v;
    return n;
}

// Non-negative input is stored as unsigned, so each integer has a single representation. Equality
// compares kinds first and relies on this: without it, 5 from a signed source would differ from 5
// from an unsigned one.
Number Number::from_signed(std::int64_t v) {
    if (v >= 0) return from_unsigned(static_cast<std::uint64_t>(v));
    Number n;
    n.kind_ = Kind::negative_integer;
    n.i_ = v;
    return n;
}

Number Number::from_double(double v) {
    Number n;
    n.kind_ = Kind::floating;
    n.d_ = v;
    return n;
}

// Takes the fields as number() produced them and also keeps the source text as written, so "1.50"
// stays available next to the double 1.5. Nothing is normalised here: the caller must pass a kind
// that fits the value, with negative_integer only for values below zero.
Number Number::parsed(Kind kind, std::uint64_t u, std::int64_t i, double d, std::string_view source) {
    Number n;
    n.kind_ = kind;
    n.u_ = u;
    n.i_ = i;
    n.d_ = d;
    n.source_.assign(source);
    return n;
}

// Integers of large magnitude, beyond 2^53, can be rounded to the nearest double.
double Number::as_double() const {
    switch (kind_) {
        case Kind::unsigned_integer: return static_cast<double>(u_);
        case Kind::negative_integer: return static_cast<double>(i_);
        case Kind::floating: return d_;
    }
    return d_;
}

// Builds the text from the stored value, not from the kept source: a parsed "1.50" comes out as
// "1.5" and "1e2" as "100.0". JSON has no notation for infinity or NaN, so these become "null".
std::string Number::to_string() const {
    switch (kind_) {
        case Kind::unsigned_integer: return std::to_string(u_);
        case Kind::negative_integer: return std::to_string(i_);
        case Kind::floating: return std::isfinite(d_) ? shortest_form(d_) : "null";
    }
    return "null";
}

// The kind is part of the comparison, so the integer 1 and the floating 1.0 are unequal. The
// source text is not compared: "1.0" and "1.00" are equal once parsed. A NaN is unequal even to
// itself.
bool operator==(const Number& a, const Number& b) {
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case Number::Kind::unsigned_integer: return a.u_ == b.u_;
        case Number::Kind::negative_integer: return a.i_ == b.i_;
        case Number::Kind::floating: return a.d_ == b.d_;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Value

Value::Value() noexcept = default;
Value::Value(std::nullptr_t) noexcept {}
Value::Value(bool b) : data_(b) {}
Value::Value(Number n) : data_(std::move(n)) {}
Value::Value(double d) : data_(Number::from_double(d)) {}
// Without this overload a string literal would choose the bool constructor, because pointer to
// bool is a built-in conversion and outranks the one to std::string. The pointer must not be null.
Value::Value(const char* s) : data_(std::string(s)) {}
Value::Value(std::string_view s) : data_(std::string(s)) {}
Value::Value(std::string s) : data_(std::move(s)) {}
Value::Value(Array a) : data_(std::move(a)) {}
Value::Value(Object o) : data_(std::move(o)) {}
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;

Value Value::array(std::initializer_list<Value> items) { return Value(Array(items)); }
Value Value::object() { return Value(Object{}); }

// The variant's index is used as the kind directly, so the enumerators of Kind must stand in the
// same order as the variant's alternatives. Reordering one without the other would mislabel
// values.
Value::Kind Value::kind() const { return static_cast<Kind>(data_.index()); }
// This accessor and those below throw std::bad_variant_access when the value holds another kind,
// so check the kind first.
bool Value::as_bool() const { return std::get<bool>(data_); }
const Number& Value::as_number() const { return std::get<Number>(data_); }
const std::string& Value::as_string() const { return std::get<std::string>(data_); }
const Array& Value::as_array() const { return std::get<Array>(data_); }
Array& Value::as_array() { return std::get<Array>(data_); }
const Object& Value::as_object() const { return std::get<Object>(data_); }
Object& Value::as_object() { return std::get<Object>(data_); }

// Searches from front to back and returns the first match, which matters when repeated keys were
// kept. A value that is not an object gives null, as a missing key does, so callers can look up
// without checking the kind.
const Value* Value::find(std::string_view key) const {
    const Object* o = std::get_if<Object>(&data_);
    if (!o) return nullptr;
    for (const Member& m : *o)
        if (m.key == key) return &m.value;
    return nullptr;
}

Value* Value::find(std::string_view key) {
    // Reuses the const search. Casting the const away is valid because this overload runs only on
    // a non-const object.
    return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

// Appends without looking for an existing member of that name, so it can create a repeated key;
// set is the one that replaces. Throws std::bad_variant_access when the value is not an object.
Value& Value::add(std::string key, Value value) & {
    std::get<Object>(data_).push_back(Member{std::move(key), std::move(value)});
    return *this;
}

// Overload for temporaries: the chain stays an rvalue, so the finished value can be moved out of a
// building expression instead of copied.
Value&& Value::add(std::string key, Value value) && {
    std::get<Object>(data_).push_back(Member{std::move(key), std::move(value)});
    return std::move(*this);
}

// Replaces the first member with that key in its place, or appends a new one at the end, so the
// order of members is stable. On a non-object the search finds nothing and add then throws.
Value& Value::set(std::string_view key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return *this;
    }
    return add(std::string(key), std::move(value));
}

// Throws std::bad_variant_access when the value is not an array; a null does not turn into one.
Value& Value::push(Value value) & {
    std::get<Array>(data_).push_back(std::move(value));
    return *this;
}

Value&& Value::push(Value value) && {
    std::get<Array>(data_).push_back(std::move(value));
    return std::move(*this);
}

bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

// ---------------------------------------------------------------------------------------------
// Texts

namespace {

void append_code_point(std::string& out, std::uint32_t cp) { append_utf8(out, cp); }

// One scalar at `i`, advancing it; the texts of a value are valid UTF-8, else U+FFFD stands in.
std::uint32_t next_scalar(std::string_view s, std::size_t& i) { return decode_utf8(s, i).value_or(U'\uFFFD'); }

// Picks the code points that a message should show as numbers because they are invisible or change
// how their neighbours appear: control characters, combining marks, zero-width and direction
// marks, line separators.
bool debug_escaped(std::uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x300 && cp <= 0x36F) ||
           (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
           (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
}

// A text quoted the way the reader's messages show a string value.
std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < s.size()) {
        const std::uint32_t cp = next_scalar(s, i);
        switch (cp) {
            // The continue statements go on with the while loop, not the switch, so a character
            // handled here skips the generic escape below.
            case 0: out += "\\0"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case '\\': out += "\\\\"; continue;
            case '"': out += "\\\""; continue;
            default: break;
        }
        if (debug_escaped(cp)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
            out += buf;
        } else {
            append_code_point(out, cp);
        }
    }
    out.push_back('"');
    return out;
}

// Uses shortest_form for floating values so that the message shows why a whole number was refused:
// 1.0 reads "floating point `1.0`" and not "1".
std::string describe_number(const Number& n) {
    switch (n.kind()) {
        case Number::Kind::unsigned_integer: return "integer `" + std::to_string(n.as_unsigned()) + "`";
        case Number::Kind::negative_integer: return "integer `" + std::to_string(n.as_signed()) + "`";
        case Number::Kind::floating: return "floating point `" + shortest_form(n.as_double()) + "`";
    }
    return {};
}

}  // namespace

// Gives the "found" half of a type error. Scalars are shown with their value; containers are only
// named, which keeps a message short however large the container is.
std::string describe(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::null: return "null";
        case Value::Kind::boolean: return value.as_bool() ? "boolean `true`" : "boolean `false`";
        case Value::Kind::number: return describe_number(value.as_number());
        case Value::Kind::string: return "string " + debug_quoted(value.as_string());
        case Value::Kind::array: return "sequence";
        case Value::Kind::object: return "map";
    }
    return {};
}

namespace text {

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

// The wording follows the number of known fields: none, one, two joined by "or", or a list. For x
// against a, b and c it gives "unknown field `x`, expected one of `a`, `b`, `c`".
std::string unknown_field(std::string_view key, std::span<const std::string_view> expected) {
    std::string out = "unknown field `" + std::string(key) + "`, ";
    if (expected.empty()) return out + "there are no fields";
    out += "expected ";
    if (expected.size() == 1) return out + "`" + std::string(expected[0]) + "`";
    if (expected.size() == 2)
        return out + "`" + std::string(expected[0]) + "` or `" + std::string(expected[1]) + "`";
    out += "one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i) out += ", ";
        out += "`";
        out += expected[i];
        out += "`";
    }
    return out;
}

// Used for a value of the wrong kind, such as a string or 1.5 where an integer is wanted.
// invalid_value below is for the right kind outside the accepted range, such as 300 against a
// maximum of 255.
std::string invalid_type(std::string_view found, std::string_view expected) {
    return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
    return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}
std::string struct_expected(std::string_view name) { return "struct " + std::string(name); }
std::string struct_with_elements(std::string_view name, std::size_t n) {
    return "struct " + std::string(name) + " with " + std::to_string(n) + " elements";
}

}  // namespace text

// ---------------------------------------------------------------------------------------------
// Reader

struct ParsedNumber {
    // Selects which one of the three fields below holds the result; number() leaves the other two
    // as they were.
    Number::Kind kind = Number::Kind::unsigned_integer;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0.0;
    Number to_number() const {
        switch (kind) {
            case Number::Kind::unsigned_integer: return Number::from_unsigned(u);
            case Number::Kind::negative_integer: return Number::from_signed(i);
            case Number::Kind::floating: return Number::from_double(d);
        }
        return {};
    }
};

// Index of `key` among `members`, or members.size(). Large objects get a hash index, built on first
// need and kept up to date by the caller's append.
static std::size_t find_member(const Object& members, std::unordered_map<std::string, std::size_t>& index,
                        const std::string& key) {
    // Below 16 members a plain scan is enough and the index stays empty.
    if (members.size() < 16) {
        for (std::size_t k = 0; k < members.size(); ++k)
            if (members[k].key == key) return k;
        return members.size();
    }
    // Built once, when a key arrives for an object that already has 16 or more members. The
    // members hold no repeated keys at this point, since the caller overwrites instead of
    // appending.
    if (index.empty())
        for (std::size_t k = 0; k < members.size(); ++k) index.emplace(members[k].key, k);
    // Records the new key under the position it is about to get. The caller must therefore append
    // exactly this key when members.size() is returned, or later lookups would point at the wrong
    // member. The index holds its own copy, so the caller may move the key afterwards.
    auto [it, inserted] = index.emplace(key, members.size());
    return inserted ? members.size() : it->second;
}

// Static functions that do the scanning on a Reader's state: the text, the index, the stored
// error, the remaining depth and one first-item flag per open container. They return false once an
// error is stored, and the caller is expected to pass that on without reading further.
struct ReaderAccess {
    static constexpr const char* kEofValue = "EOF while parsing a value";
    static constexpr const char* kEofString = "EOF while parsing a string";
    static constexpr const char* kEofObject = "EOF while parsing an object";
    static constexpr const char* kEofList = "EOF while parsing a list";

    static bool fail_at(Reader& r, std::string message, std::size_t index) {
        // The first error is the cause; one raised later while unwinding must not replace it.
        if (!r.error_.empty()) return false;
        const std::string_view before = r.text_.substr(0, index);
        const std::size_t last_nl = before.rfind('\n');
        const std::size_t start = last_nl == std::string_view::npos ? 0 : last_nl + 1;
        const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() +
                                                                         static_cast<std::ptrdiff_t>(start), '\n'));
        r.error_ = std::move(message) + " at line " + std::to_string(line) + " column " +
                   std::to_string(index - start);
        return false;
    }
    // Error at the current position (after what was consumed).
    static bool error(Reader& r, std::string message) { return fail_at(r, std::move(message), r.index_); }
    // Error that includes the byte looked at.
    static bool peek_error(Reader& r, std::string message) {
        // At the end of the text there is no byte to include, so the index is held at the text's
        // size.
        return fail_at(r, std::move(message), std::min(r.index_ + 1, r.text_.size()));
    }

    // Moves past whitespace and returns the next byte without consuming it, or -1 at the end. The
    // cast to unsigned char matters: a plain char of 0xFF could become -1 and be taken for the
    // end.
    static int skip_ws(Reader& r) {
        const std::string_view t = r.text_;
        std::size_t i = r.index_;
        while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\t' || t[i] == '\r')) ++i;
        r.index_ = i;
        return i < t.size() ? static_cast<unsigned char>(t[i]) : -1;
    }

    static int peek_raw(const Reader& r) {
        return r.index_ < r.text_.size() ? static_cast<unsigned char>(r.text_[r.index_]) : -1;
    }

    // Matches the rest of null, true or false after its first letter. What follows the word is not
    // looked at: in "nullx" the word succeeds and the x is rejected by whoever next expects a
    // separator or the end.
    static bool ident(Reader& r, std::string_view rest) {
        for (char expected : rest) {
            if (r.index_ >= r.text_.size()) return error(r, kEofValue);
            // The index moves before the comparison, so the reported column includes the byte that
            // did not match.
            if (r.text_[r.index_++] != expected) return error(r, "expected ident");
        }
        return true;
    }

    static bool hex4(Reader& r, std::uint32_t& out) {
        // The subtraction cannot wrap, because the index does not pass the end of the text.
        if (r.text_.size() - r.index_ < 4) {
            r.index_ = r.text_.size();
            return error(r, kEofString);
        }
        std::uint32_t v = 0;
        bool good = true;
        for (int k = 0; k < 4; ++k) {
            const char c = r.text_[r.index_ + static_cast<std::size_t>(k)];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else good = false;
        }
        // All four bytes are consumed before a bad digit is reported, so the column is the same
        // whichever of them was wrong.
        r.index_ += 4;
        if (!good) return error(r, "invalid escape");
        out = v;
        return true;
    }

    static bool escape(Reader& r, std::string& out) {
        if (r.index_ >= r.text_.size()) return error(r, kEofString);
        const char ch = r.text_[r.index_++];
        switch (ch) {
            case '"': out.push_back('"'); return true;
            case '\\': out.push_back('\\'); return true;
            case '/': out.push_back('/'); return true;
            case 'b': out.push_back('\b'); return true;
            case 'f': out.push_back('\f'); return true;
            case 'n': out.push_back('\n'); return true;
            case 'r': out.push_back('\r'); return true;
            case 't': out.push_back('\t'); return true;
            case 'u': break;
            default: return error(r, "invalid escape");
        }
        std::uint32_t n = 0;
        if (!hex4(r, n)) return false;
        // A low surrogate cannot start a pair, and UTF-8 has no encoding for a surrogate on its
        // own.
        if (n >= 0xDC00 && n <= 0xDFFF) return error(r, "lone leading surrogate in hex escape");
        if (n >= 0xD800 && n <= 0xDBFF) {
            for (char expected : {'\\', 'u'}) {
                if (r.index_ >= r.text_.size()) return error(r, kEofString);
                if (r.text_[r.index_++] != expected) return error(r, "unexpected end of hex escape");
            }
            std::uint32_t n2 = 0;
            if (!hex4(r, n2)) return false;
            if (n2 < 0xDC00 || n2 > 0xDFFF) return error(r, "lone leading surrogate in hex escape");
            n = (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
        }
        append_code_point(out, n);
        return true;
    }

    // After the opening quote.
    static bool string_body(Reader& r, std::string& out) {
        // Copies runs of ordinary bytes in one append and stops only at a quote, a backslash or a
        // control byte. The caller's old content is dropped first, so on failure out holds
        // whatever was decoded until then.
        out.clear();
        const std::string_view t = r.text_;
        bool high = false;
        for (;;) {
            std::size_t start = r.index_;
            std::size_t i = start;
            while (i < t.size()) {
                const auto c = static_cast<unsigned char>(t[i]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                // Notes whether a raw non-ASCII byte was seen. Escapes need no such note, as they
                // append complete characters, so a plain ASCII string skips the UTF-8 check at the
                // closing quote.
                high |= c >= 0x80;
                ++i;
            }
            out.append(t.data() + start, i - start);
            r.index_ = i;
            if (i == t.size()) return error(r, kEofString);
            const char c = t[i];
            // The special byte is consumed before the branches, so escape starts after the
            // backslash and the control character error includes the byte.
            ++r.index_;
            if (c == '"') {
                if (high && !is_valid_utf8(out)) return error(r, "invalid unicode code point");
                return true;
            }
            if (c == '\\') {
                if (!escape(r, out)) return false;
                continue;
            }
            return error(r, "control character (\\u0000-\\u001F) found while parsing a string");
        }
    }

    // At the first digit, the minus sign already consumed when `positive` is false.
    static bool number(Reader& r, bool positive, ParsedNumber& out) {
        const std::string_view t = r.text_;
        // Steps back over the minus sign, so that the text handed to strtod below includes it.
        const std::size_t start = positive ? r.index_ : r.index_ - 1;
        if (r.index_ >= t.size()) return error(r, kEofValue);
        const char first = t[r.index_++];
        std::uint64_t significand = 0;
        bool overflow = false;
        // A zero may not be followed by another digit: "01" is an error, whereas "0", "0.5" and
        // "0e1" go on.
        if (first == '0') {
            if (r.index_ < t.size() && t[r.index_] >= '0' && t[r.index_] <= '9')
                return peek_error(r, "invalid number");
        } else if (first >= '1' && first <= '9') {
            significand = static_cast<std::uint64_t>(first - '0');
            while (r.index_ < t.size() && t[r.index_] >= '0' && t[r.index_] <= '9') {
                const auto digit = static_cast<std::uint64_t>(t[r.index_] - '0');
                // Tests before multiplying. UINT64_MAX is 18446744073709551615, so once the
                // significand is 1844674407370955161 a next digit up to 5 still fits and 6 does
                // not. After an overflow the digits are still consumed, but the significand is
                // left alone.
                if (!overflow && (significand > UINT64_MAX / 10 ||
                                  (significand == UINT64_MAX / 10 && digit > UINT64_MAX % 10)))
                    overflow = true;
                if (!overflow) significand = significand * 10 + digit;
                ++r.index_;
            }
        } else {
            return error(r, "invalid number");
        }
        // An integer too large for 64 bits is not an error; it becomes a floating number with the
        // precision a double has.
        bool is_float = overflow;
        if (r.index_ < t.size() && t[r.index_] == '.') {
            ++r.index_;
            bool digit = false;
            while (r.index_ < t.size() && t[r.index_] >= '0' && t[r.index_] <= '9') {
                ++r.index_;
                digit = true;
            }
            // Text that ends after the point is reported as cut short, any other byte there as an
            // invalid number.
            if (!digit) return peek_error(r, r.index_ < t.size() ? "invalid number" : kEofValue);
            is_float = true;
        }
        if (r.index_ < t.size() && (t[r.index_] == 'e' || t[r.index_] == 'E')) {
            ++r.index_;
            if (r.index_ < t.size() && (t[r.index_] == '+' || t[r.index_] == '-')) ++r.index_;
            if (r.index_ >= t.size()) return error(r, kEofValue);
            if (!(t[r.index_] >= '0' && t[r.index_] <= '9')) {
                // Consumed so that the column includes the byte that should have been a digit.
                ++r.index_;
                return error(r, "invalid number");
            }
            while (r.index_ < t.size() && t[r.index_] >= '0' && t[r.index_] <= '9') ++r.index_;
            is_float = true;
        }
        if (!is_float) {
            if (positive) {
                out.kind = Number::Kind::unsigned_integer;
                out.u = significand;
                return true;
            }
            // Negative integers reach down to -2^63. That value is given as INT64_MIN because its
            // magnitude has no positive int64_t to negate. A significand of 0 means "-0", which
            // falls through to strtod and keeps its sign as -0.0.
            if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
                out.kind = Number::Kind::negative_integer;
                out.i = significand == (std::uint64_t{1} << 63) ? INT64_MIN
                                                                : -static_cast<std::int64_t>(significand);
                return true;
            }
            // -0 and integers below the 64-bit range are floating point.
        }
        // strtod needs a terminated string, and the text goes on after the number, so the digits
        // are copied out.
        std::string digits(t.substr(start, r.index_ - start));
        out.kind = Number::Kind::floating;
        out.d = std::strtod(digits.c_str(), nullptr);
        // A value beyond the range of a double, such as 1e400, comes back infinite and is refused.
        // One too close to zero is still finite and is accepted.
        if (!std::isfinite(out.d)) return error(r, "number out of range");
        return true;
    }

    // Consumes a scalar to describe it in the message; containers are named unread.
    static bool invalid_type(Reader& r, std::string_view expected) {
        // Returns false on every path. If the scalar itself is malformed, its syntax error is
        // reported instead of the type error, because fail_at keeps the first message. For
        // containers the index stays on the bracket, so the position is just before it.
        const int c = skip_ws(r);
        std::string found;
        switch (c) {
            case 'n':
                ++r.index_;
                if (!ident(r, "ull")) return false;
                found = "null";
                break;
            case 't':
                ++r.index_;
                if (!ident(r, "rue")) return false;
                found = "boolean `true`";
                break;
            case 'f':
                ++r.index_;
                if (!ident(r, "alse")) return false;
                found = "boolean `false`";
                break;
            case '"': {
                ++r.index_;
                std::string s;
                if (!string_body(r, s)) return false;
                found = "string " + debug_quoted(s);
                break;
            }
            case '[': found = "sequence"; break;
            case '{': found = "map"; break;
            default: {
                if (c == '-' || (c >= '0' && c <= '9')) {
                    ParsedNumber n;
                    const bool positive = c != '-';
                    if (!positive) ++r.index_;
                    if (!number(r, positive, n)) return false;
                    found = describe_number(n.to_number());
                    break;
                }
                if (c < 0) return peek_error(r, kEofValue);
                return peek_error(r, "expected value");
            }
        }
        return error(r, text::invalid_type(found, expected));
    }

    // Nesting is capped so that hostile input cannot exhaust the stack.
    static bool open(Reader& r) {
        // The budget is lowered before the test, so a budget of n allows n - 1 open containers. It
        // is not restored on failure, as the reader has then stored an error.
        if (--r.remaining_depth_ == 0) return peek_error(r, "recursion limit exceeded");
        ++r.index_;
        // One flag for each open container, true until its first item. next_key and next_element
        // use it to decide whether a comma is required.
        r.first_.push_back(true);
        return true;
    }

    // Undoes open for the innermost container. The index must be on the closing bracket, which
    // callers check first.
    static void close(Reader& r) {
        ++r.index_;
        ++r.remaining_depth_;
        r.first_.pop_back();
    }

    // Reads one value of whatever kind and calls itself for the contents of containers, with open
    // limiting the depth. out is assigned only after the value was read completely, so a failure
    // leaves it untouched.
    static bool value(Reader& r, Value& out) {
        const int c = skip_ws(r);
        switch (c) {
            case -1: return peek_error(r, kEofValue);
            case 'n':
                ++r.index_;
                if (!ident(r, "ull")) return false;
                out = Value();
                return true;
            case 't':
                ++r.index_;
                if (!ident(r, "rue")) return false;
                out = Value(true);
                return true;
            case 'f':
                ++r.index_;
                if (!ident(r, "alse")) return false;
                out = Value(false);
                return true;
            case '"': {
                ++r.index_;
                std::string s;
                if (!string_body(r, s)) return false;
                out = Value(std::move(s));
                return true;
            }
            case '[': {
                if (!open(r)) return false;
                Array items;
                for (;;) {
                    bool more = false;
                    if (!r.next_element(more)) return false;
                    if (!more) break;
                    // The element is created first and filled in place, which saves a move. The
                    // array does not grow again until the nested call is done, so the reference
                    // stays valid.
                    items.emplace_back();
                    if (!value(r, items.back())) return false;
                }
                if (!r.close_array()) return false;
                out = Value(std::move(items));
                return true;
            }
            case '{': {
                if (!open(r)) return false;
                Object members;
                // Belongs to this one object; nested objects get their own through the recursion.
                std::unordered_map<std::string, std::size_t> index;
                std::string key;
                for (;;) {
                    bool more = false;
                    if (!r.next_key(key, more)) return false;
                    if (!more) break;
                    if (!r.read_colon()) return false;
                    Value v;
                    if (!value(r, v)) return false;
                    // A repeated key keeps its first place and its last value.
                    const std::size_t found = r.keep_duplicate_keys_ ? members.size() : find_member(members, index, key);
                    // For {"a":1,"b":2,"a":3} the third key is found at position 0, so the result
                    // is a = 3, b = 2. When repeated keys are to be kept, found equals the size
                    // and each member is appended. The key is moved from, which is fine since
                    // string_body clears it before the next use.
                    if (found < members.size()) members[found].value = std::move(v);
                    else members.push_back(Member{std::move(key), std::move(v)});
                }
                if (!r.close_object()) return false;
                out = Value(std::move(members));
                return true;
            }
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    // Taken before the minus sign is consumed, so the source text kept with the
                    // number includes it.
                    const std::size_t start = r.index_;
                    const bool positive = c != '-';
                    if (!positive) ++r.index_;
                    ParsedNumber n;
                    if (!number(r, positive, n)) return false;
                    out = Value(Number::parsed(n.kind, n.u, n.i, n.d, r.text_.substr(start, r.index_ - start)));
                    return true;
                }
                return peek_error(r, "expected value");
        }
    }

    // A number for an integer or floating-point member; anything else is an invalid type.
    static bool member_number(Reader& r, std::string_view expected, ParsedNumber& out) {
        // Used by the typed readers, which then judge the kind and range themselves. A quoted
        // number such as "12" is a string here and ends as an invalid type.
        const int c = skip_ws(r);
        if (c < 0) return peek_error(r, kEofValue);
        if (c == '-') {
            ++r.index_;
            return number(r, false, out);
        }
        if (c >= '0' && c <= '9') return number(r, true, out);
        return invalid_type(r, expected);
    }
};

Reader::Reader(std::string_view text, const ParseOptions& options)
    : text_(text), keep_duplicate_keys_(options.keep_duplicate_keys) {}

Position Reader::position() const {
    Position p;
    const std::string_view before = text_.substr(0, index_);
    const std::size_t last_nl = before.rfind('\n');
    const std::size_t start = last_nl == std::string_view::npos ? 0 : last_nl + 1;
    p.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    p.column = index_ - start;
    return p;
}

// Consumes whitespace as a side effect, but not the byte it returns; -1 means the end of the text.
int Reader::peek() { return ReaderAccess::skip_ws(*this); }

// To be called after the outermost value. Without it, text after a complete value, as in "1 2",
// would go unnoticed. An error stored earlier makes it fail as well.
bool Reader::finish() {
    if (!ok()) return false;
    if (ReaderAccess::skip_ws(*this) != -1) return ReaderAccess::peek_error(*this, "trailing characters");
    return true;
}

bool Reader::read_string(std::string& out, std::string_view expected) {
    const int c = ReaderAccess::skip_ws(*this);
    if (c < 0) return ReaderAccess::peek_error(*this, ReaderAccess::kEofValue);
    if (c != '"') return ReaderAccess::invalid_type(*this, expected);
    ++index_;
    return ReaderAccess::string_body(*this, out);
}

bool Reader::read_bool(bool& out, std::string_view expected) {
    const int c = ReaderAccess::skip_ws(*this);
    if (c < 0) return ReaderAccess::peek_error(*this, ReaderAccess::kEofValue);
    if (c == 't') {
        ++index_;
        // Set before the rest of the word is checked, so out means something only when the call
        // returns true.
        out = true;
        return ReaderAccess::ident(*this, "rue");
    }
    if (c == 'f') {
        ++index_;
        out = false;
        return ReaderAccess::ident(*this, "alse");
    }
    return ReaderAccess::invalid_type(*this, expected);
}

// With a maximum of 255, the inputs 300 and -1 are invalid values, while 1.5 and also 1.0 are
// invalid types, since a number written with a fraction or exponent is floating. out is written
// only on success.
bool Reader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
    ParsedNumber n;
    if (!ReaderAccess::member_number(*this, expected, n)) return false;
    switch (n.kind) {
        case Number::Kind::unsigned_integer:
            if (n.u > max) return ReaderAccess::error(*this, text::invalid_value(describe_number(n.to_number()), expected));
            out = n.u;
            return true;
        case Number::Kind::negative_integer:
            return ReaderAccess::error(*this, text::invalid_value(describe_number(n.to_number()), expected));
        case Number::Kind::floating: break;
    }
    return ReaderAccess::error(*this, text::invalid_type(describe_number(n.to_number()), expected));
}

bool Reader::read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected) {
    ParsedNumber n;
    if (!ReaderAccess::member_number(*this, expected, n)) return false;
    switch (n.kind) {
        case Number::Kind::unsigned_integer:
            // max is converted to unsigned for this comparison, so it must not be negative: a
            // negative limit would turn into a huge one and let large numbers through.
            if (n.u > static_cast<std::uint64_t>(max))
                return ReaderAccess::error(*this, text::invalid_value(describe_number(n.to_number()), expected));
            out = static_cast<std::int64_t>(n.u);
            return true;
        case Number::Kind::negative_integer:
            if (n.i < min) return ReaderAccess::error(*this, text::invalid_value(describe_number(n.to_number()), expected));
            out = n.i;
            return true;
        case Number::Kind::floating: break;
    }
    return ReaderAccess::error(*this, text::invalid_type(describe_number(n.to_number()), expected));
}

// Accepts integers too and converts them, with rounding for those a double cannot hold exactly.
bool Reader::read_double(double& out, std::string_view expected) {
    ParsedNumber n;
    if (!ReaderAccess::member_number(*this, expected, n)) return false;
    out = n.to_number().as_double();
    return true;
}

bool Reader::read_value(Value& out) { return ReaderAccess::value(*this, out); }

// Parses the value in full and discards it, so a syntax error or too deep nesting inside an
// ignored member still fails the read.
bool Reader::skip_value() {
    Value ignored;
    return ReaderAccess::value(*this, ignored);
}

// Answers two questions: the return value says whether the text is still well formed, is_null
// whether a null was consumed. When something else comes next it returns true and leaves that
// value in place for the caller's real read.
bool Reader::read_null(bool& is_null) {
    is_null = false;
    if (ReaderAccess::skip_ws(*this) != 'n') return true;
    ++index_;
    if (!ReaderAccess::ident(*this, "ull")) return false;
    is_null = true;
    return true;
}

// For records that may be written as an object or as an array. form tells the caller which set of
// calls must follow: next_key and close_object, or next_element and close_array.
bool Reader::open_record(std::string_view expected, Form& form) {
    const int c = ReaderAccess::skip_ws(*this);
    if (c < 0) return ReaderAccess::peek_error(*this, ReaderAccess::kEofValue);
    if (c == '{' || c == '[') {
        form = c == '{' ? Form::object : Form::array;
        return ReaderAccess::open(*this);
    }
    return ReaderAccess::invalid_type(*this, expected);
}

bool Reader::open_object(std::string_view expected) {
    const int c = ReaderAccess::skip_ws(*this);
    if (c < 0) return ReaderAccess::peek_error(*this, ReaderAccess::kEofValue);
    if (c == '{') return ReaderAccess::open(*this);
    return ReaderAccess::invalid_type(*this, expected);
}

bool Reader::open_array(std::string_view expected) {
    const int c = ReaderAccess::skip_ws(*this);
    if (c < 0) return ReaderAccess::peek_error(*this, ReaderAccess::kEofValue);
    if (c == '[') return ReaderAccess::open(*this);
    return ReaderAccess::invalid_type(*this, expected);
}

// Each call moves to the next member and reads its key; read_colon and a value read must follow
// before it is called again. With more false the closing brace has only been seen, and
// close_object has to consume it.
bool Reader::next_key(std::string& key, bool& more) {
    more = false;
    int c = ReaderAccess::skip_ws(*this);
    if (c == '}') return true;
    const bool first = first_.back();
    // A comma counts as a separator only after a first member. In {,"a":1} it falls to the branch
    // below and is then refused because a key must be a string.
    if (c == ',' && !first) {
        ++index_;
        c = ReaderAccess::skip_ws(*this);
    } else if (c >= 0) {
        if (!first) return ReaderAccess::peek_error(*this, "expected `,` or `}`");
        first_.back() = false;
    } else {
        return ReaderAccess::peek_error(*this, ReaderAccess::kEofObject);
    }
    if (c == '"') {
        ++index_;
        more = true;
        return ReaderAccess::string_body(*this, key);
    }
    // Reached only after a comma, because a brace directly after a value or the opening brace has
    // returned above.
    if (c == '}') return ReaderAccess::peek_error(*this, "trailing comma");
    if (c < 0) return ReaderAccess::peek_error(*this, ReaderAccess::kEofValue);
    return ReaderAccess::peek_error(*this, "key must be a string");
}

bool Reader::read_colon() {
    const int c = ReaderAccess::skip_ws(*this);
    if (c == ':') {
        ++index_;
        return true;
    }
    if (c < 0) return ReaderAccess::peek_error(*this, ReaderAccess::kEofObject);
    return ReaderAccess::peek_error(*this, "expected `:`");
}

// After next_key reported no more members, the brace is next and this succeeds. The error branches
// serve a caller that closes while something is still left.
bool Reader::close_object() {
    const int c = ReaderAccess::skip_ws(*this);
    if (c == '}') {
        ReaderAccess::close(*this);
        return true;
    }
    if (c == ',') return ReaderAccess::peek_error(*this, "trailing comma");
    if (c < 0) return ReaderAccess::peek_error(*this, ReaderAccess::kEofObject);
    return ReaderAccess::peek_error(*this, "trailing characters");
}

// Same scheme as next_key, but it stops in front of the element and leaves the reading to the
// caller. A comma at the very start, as in [,1], is not caught here: more becomes true and the
// value read that follows rejects it.
bool Reader::next_element(bool& more) {
    more = false;
    int c = ReaderAccess::skip_ws(*this);
    if (c == ']') return true;
    const bool first = first_.back();
    if (c == ',' && !first) {
        ++index_;
        c = ReaderAccess::skip_ws(*this);
    } else if (c >= 0) {
        if (!first) return ReaderAccess::peek_error(*this, "expected `,` or `]`");
        first_.back() = false;
    } else {
        return ReaderAccess::peek_error(*this, ReaderAccess::kEofList);
    }
    if (c == ']') return ReaderAccess::peek_error(*this, "trailing comma");
    if (c < 0) return ReaderAccess::peek_error(*this, ReaderAccess::kEofValue);
    more = true;
    return true;
}

bool Reader::close_array() {
    const int c = ReaderAccess::skip_ws(*this);
    if (c == ']') {
        ReaderAccess::close(*this);
        return true;
    }
    if (c == ',') {
        // Looks past the comma to tell two cases apart for a caller that takes a fixed number of
        // elements. After two elements, [1,2,] reports a trailing comma and [1,2,3] reports
        // trailing characters.
        ++index_;
        if (ReaderAccess::skip_ws(*this) == ']') return ReaderAccess::peek_error(*this, "trailing comma");
        return ReaderAccess::peek_error(*this, "trailing characters");
    }
    if (c < 0) return ReaderAccess::peek_error(*this, ReaderAccess::kEofList);
    return ReaderAccess::peek_error(*this, "trailing characters");
}

bool Reader::fail_member(std::string message) {
    // Whitespace is skipped first so that the position lies at the next token and not right after
    // the previous one.
    ReaderAccess::skip_ws(*this);
    return ReaderAccess::error(*this, std::move(message));
}

bool Reader::fail_object_end(std::string message) {
    // For errors known only once the object is complete, such as a missing field. Consuming the
    // brace puts the position behind it: for {"a":1} the message says column 7 rather than 6.
    if (ReaderAccess::skip_ws(*this) == '}') ReaderAccess::close(*this);
    return ReaderAccess::error(*this, std::move(message));
}

bool Reader::fail_array_end(std::string message) {
    if (ReaderAccess::skip_ws(*this) == ']') ReaderAccess::close(*this);
    return ReaderAccess::error(*this, std::move(message));
}

// Reports at the current index as it stands, without skipping whitespace or consuming a bracket as
// the variants above do.
bool Reader::fail(std::string message) { return ReaderAccess::error(*this, std::move(message)); }

// ---------------------------------------------------------------------------------------------
// Reading from values

bool Codec<std::string>::read(const Value& in, std::string& out, std::string& err) {
    // A value carries no position, so err holds only the message, without the line and column the
    // Reader adds. On failure out stays as it was.
    if (!in.is_string()) {
        err = text::invalid_type(describe(in), "a string");
        return false;
    }
    out = in.as_string();
    return true;
}

bool Codec<bool>::read(const Value& in, bool& out, std::string& err) {
    if (!in.is_bool()) {
        err = text::invalid_type(describe(in), "a boolean");
        return false;
    }
    out = in.as_bool();
    return true;
}

namespace detail {

// Counterpart of Reader::read_unsigned for a value already parsed, with the same split: floating
// numbers are an invalid type, negative or too large ones an invalid value.
bool value_to_unsigned(const Value& in, std::uint64_t max, std::string_view expected, std::uint64_t& out,
                       std::string& err) {
    if (!in.is_number()) {
        err = text::invalid_type(describe(in), expected);
        return false;
    }
    const Number& n = in.as_number();
    if (n.is_unsigned() && n.as_unsigned() <= max) {
        out = n.as_unsigned();
        return true;
    }
    err = n.is_floating() ? text::invalid_type(describe_number(n), expected)
                          : text::invalid_value(describe_number(n), expected);
    return false;
}

bool value_to_signed(const Value& in, std::int64_t min, std::int64_t max, std::string_view expected,
                     std::int64_t& out, std::string& err) {
    if (!in.is_number()) {
        err = text::invalid_type(describe(in), expected);
        return false;
    }
    const Number& n = in.as_number();
    // Non-negative integers are stored as unsigned even when they came from a signed source, so
    // this branch handles them and the next one only those below zero. As in read_signed, max must
    // not be negative.
    if (n.is_unsigned() && n.as_unsigned() <= static_cast<std::uint64_t>(max)) {
        out = static_cast<std::int64_t>(n.as_unsigned());
        return true;
    }
    if (n.is_negative_integer() && n.as_signed() >= min) {
        out = n.as_signed();
        return true;
    }
    err = n.is_floating() ? text::invalid_type(describe_number(n), expected)
                          : text::invalid_value(describe_number(n), expected);
    return false;
}

// Any number is accepted, integers included; they are converted as in as_double.
bool value_to_double(const Value& in, double& out, std::string& err) {
    if (!in.is_number()) {
        err = text::invalid_type(describe(in), "f64");
        return false;
    }
    out = in.as_number().as_double();
    return true;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Writers

void write_string(std::string_view s, std::string& out) {
    // Appends the text in quotes, copying stretches that need no escape in one piece. start marks
    // the first byte not yet written. Bytes from 0x80 up are copied unchanged, so UTF-8 text stays
    // readable and is not checked here.
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + start, i - start);
        // The escaped byte itself is left out of the next stretch.
        start = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
    }
    // Writes what follows the last escape, or the entire text when nothing was escaped.
    out.append(s.data() + start, s.size() - start);
    out.push_back('"');
}

namespace {

void write_scalar(const Value& v, std::string& out) {
    switch (v.kind()) {
        case Value::Kind::null: out += "null"; break;
        case Value::Kind::boolean: out += v.as_bool() ? "true" : "false"; break;
        case Value::Kind::number: out += v.as_number().to_string(); break;
        case Value::Kind::string: write_string(v.as_string(), out); break;
        // Containers write nothing here; the callers handle arrays and objects before they come to
        // this function.
        default: break;
    }
}

// depth is the level of the container's own line: its items are indented one level further, two
// spaces each, and the closing bracket returns to depth. Empty containers stay on one line as []
// or {}, and no newline follows the outermost value.
void pretty(const Value& v, std::string& out, std::size_t depth) {
    auto newline = [&](std::size_t level) {
        out.push_back('\n');
        out.append(level * 2, ' ');
    };
    if (v.is_array()) {
        const Array& a = v.as_array();
        out.push_back('[');
        if (a.empty()) {
            out.push_back(']');
            return;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (i) out.push_back(',');
            newline(depth + 1);
            pretty(a[i], out, depth + 1);
        }
        newline(depth);
        out.push_back(']');
    } else if (v.is_object()) {
        const Object& o = v.as_object();
        out.push_back('{');
        if (o.empty()) {
            out.push_back('}');
            return;
        }
        for (std::size_t i = 0; i < o.size(); ++i) {
            if (i) out.push_back(',');
            newline(depth + 1);
            write_string(o[i].key, out);
            out += ": ";
            pretty(o[i].value, out, depth + 1);
        }
        newline(depth);
        out.push_back('}');
    } else {
        write_scalar(v, out);
    }
}

// UTF-16 code-unit order of two UTF-8 texts: only differs from byte order above U+FFFF against
// U+E000..U+FFFF.
bool utf16_less(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        std::uint32_t ca = next_scalar(a, i), cb = next_scalar(b, j);
        if (ca == cb) continue;
        // Gives the first UTF-16 unit of a code point. U+1F600 starts with 0xD83D, so it sorts
        // before U+FF01, although its UTF-8 bytes and its number are larger.
        auto unit = [](std::uint32_t c) { return c >= 0x10000 ? 0xD800 + ((c - 0x10000) >> 10) : c; };
        const std::uint32_t ua = unit(ca), ub = unit(cb);
        if (ua != ub) return ua < ub;
        return ca < cb;  // same high surrogate: the low surrogates order like the scalars
    }
    // One text is a prefix of the other, so the shorter sorts first. Equal texts have nothing left
    // on either side and give false, as a sort comparison must.
    return a.size() - i < b.size() - j;
}

// Writes a form that does not depend on member order: no whitespace, keys sorted, floating numbers
// in ECMAScript form. A floating 1.0 is written as "1", like the integer. An error deep inside
// ends the whole write, and out may then already hold part of the text.
Result<void> canonical(const Value& v, std::string& out, const CanonicalOptions& options) {
    switch (v.kind()) {
        case Value::Kind::number: {
            const Number& n = v.as_number();
            // Integers skip the floating-point option and are written with all their digits, also
            // beyond 2^53.
            if (!n.is_floating()) {
                out += n.to_string();
                return {};
            }
            // Infinity and NaN fail even when floating-point numbers are allowed, which also meets
            // the precondition of ecmascript_number.
            if (!options.allow_floating_point || !std::isfinite(n.as_double()))
                return make_error(std::string(options.floating_point_message));
            out += ecmascript_number(n.as_double());
            return {};
        }
        case Value::Kind::array: {
            out.push_back('[');
            bool first = true;
            for (const Value& item : v.as_array()) {
                if (!first) out.push_back(',');
                first = false;
                VELKO_TRY_VOID(canonical(item, out, options));
            }
            out.push_back(']');
            return {};
        }
        case Value::Kind::object: {
            const Object& o = v.as_object();
            // Checked before the opening brace, so a refused key is reported before this object
            // writes anything.
            if (!options.allow_non_ascii_keys)
                for (const Member& m : o)
                    for (char c : m.key)
                        if (static_cast<unsigned char>(c) >= 0x80)
                            return make_error(std::string(options.non_ascii_key_message));
            // Sorts pointers, so the value keeps its own member order and no member is copied.
            // Both sorts are stable: repeated keys stay in their original order, which keeps the
            // output reproducible.
            std::vector<const Member*> order;
            order.reserve(o.size());
            for (const Member& m : o) order.push_back(&m);
            if (options.allow_non_ascii_keys)
                std::stable_sort(order.begin(), order.end(),
                                 [](const Member* a, const Member* b) { return utf16_less(a->key, b->key); });
            else
                std::stable_sort(order.begin(), order.end(),
                                 [](const Member* a, const Member* b) { return a->key < b->key; });
            out.push_back('{');
            bool first = true;
            for (const Member* m : order) {
                if (!first) out.push_back(',');
                first = false;
                write_string(m->key, out);
                out.push_back(':');
                VELKO_TRY_VOID(canonical(m->value, out, options));
            }
            out.push_back('}');
            return {};
        }
        default: write_scalar(v, out); return {};
    }
}

}  // namespace

// Appends to out without clearing it and writes members in stored order, repeated keys included.
// Unlike the canonical form it cannot fail: a non-finite number becomes null.
void write_compact(const Value& v, std::string& out) {
    if (v.is_array()) {
        out.push_back('[');
        bool first = true;
        for (const Value& item : v.as_array()) {
            if (!first) out.push_back(',');
            first = false;
            write_compact(item, out);
        }
        out.push_back(']');
    } else if (v.is_object()) {
        out.push_back('{');
        bool first = true;
        for (const Member& m : v.as_object()) {
            if (!first) out.push_back(',');
            first = false;
            write_string(m.key, out);
            out.push_back(':');
            write_compact(m.value, out);
        }
        out.push_back('}');
    } else {
        write_scalar(v, out);
    }
}

void write_pretty(const Value& v, std::string& out) { pretty(v, out, 0); }

std::string to_compact(const Value& v) {
    std::string out;
    write_compact(v, out);
    return out;
}

std::string to_pretty(const Value& v) {
    std::string out;
    write_pretty(v, out);
    return out;
}

Result<void> write_canonical(const Value& value, std::string& out, const CanonicalOptions& options) {
    return canonical(value, out, options);
}

// Returns the text only when all of it could be written; a partial result from a failed write is
// dropped with the local string.
Result<std::string> to_canonical(const Value& value, const CanonicalOptions& options) {
    std::string out;
    VELKO_TRY_VOID(canonical(value, out, options));
    return out;
}

Result<Value> parse_value(std::string_view text, const ParseOptions& options) {
    Reader in(text, options);
    Value v;
    // finish runs only after a successful read, and either failure leaves its message and position
    // in the reader.
    if (!in.read_value(v) || !in.finish()) return Error(in.error());
    return v;
}

}  // namespace velko::json
