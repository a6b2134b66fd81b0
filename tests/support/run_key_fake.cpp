/*
 * Imitates a registry key with a map from value name to type, data and byte count. Each operation
 * first looks for an injected failure, which stays in force until the test takes it out of
 * failures. open() and create() count handles up and close() counts down, so a balanced caller
 * ends at zero; the value operations look at neither key_exists nor that count.
 */
#include "support/run_key_fake.h"

#include <algorithm>
#include <cstring>

namespace velko::shell {

void FakeRunKey::put_text(std::u16string_view name, std::u16string_view text, RunValueType type) {
    Value value;
    value.type = type;
    value.data = std::u16string(text);
    value.data.push_back(u'\0');
    // The count includes the NUL: "ab" gives 3 units and 6 bytes.
    value.bytes = static_cast<std::uint32_t>(value.data.size() * 2);
    values[std::u16string(name)] = value;
}

std::optional<RunKeyStatus> FakeRunKey::failure(RunKeyOp op) const {
    auto it = failures.find(op);
    if (it == failures.end()) return std::nullopt;
    return it->second;
}

RunKeyStatus FakeRunKey::open(std::uint32_t) {
    if (auto f = failure(RunKeyOp::open)) return *f;
    if (!key_exists) return kErrorFileNotFound;
    ++open_handles;
    return kErrorSuccess;
}

RunKeyStatus FakeRunKey::create(std::uint32_t) {
    if (auto f = failure(RunKeyOp::create)) return *f;
    key_exists = true;
    ++open_handles;
    return kErrorSuccess;
}

RunKeyStatus FakeRunKey::query(std::u16string_view name, RunValueType& type, std::uint32_t& size) {
    if (auto f = failure(RunKeyOp::query)) return *f;
    auto it = values.find(std::u16string(name));
    if (it == values.end()) return kErrorFileNotFound;
    type = it->second.type;
    size = it->second.bytes;
    return kErrorSuccess;
}

RunKeyStatus FakeRunKey::read(std::u16string_view name, char16_t* buffer, std::uint32_t& size) {
    if (auto f = failure(RunKeyOp::read)) return *f;
    auto it = values.find(std::u16string(name));
    if (it == values.end()) return kErrorFileNotFound;
    const Value& value = it->second;
    // Neither the buffer nor size is touched in this case.
    if (value.bytes > size) return 234;
    // bytes may claim more than data holds, so the copy stops at the stored units while size
    // reports the claim: 3 units with bytes = 7 copy 6 and report 7.
    std::uint32_t copy = std::min<std::uint32_t>(value.bytes, static_cast<std::uint32_t>(value.data.size() * 2));
    std::memcpy(buffer, value.data.data(), copy);
    size = value.bytes;
    return kErrorSuccess;
}

// Stores the data as given and adds no NUL, so the caller has to include it.
RunKeyStatus FakeRunKey::set(std::u16string_view name, RunValueType type, std::u16string_view data) {
    if (auto f = failure(RunKeyOp::set)) return *f;
    if (drop_writes) return kErrorSuccess;
    Value value;
    value.type = type;
    value.data = std::u16string(data);
    value.bytes = static_cast<std::uint32_t>(data.size() * 2);
    values[std::u16string(name)] = value;
    return kErrorSuccess;
}

RunKeyStatus FakeRunKey::remove(std::u16string_view name) {
    if (auto f = failure(RunKeyOp::remove)) return *f;
    return values.erase(std::u16string(name)) ? kErrorSuccess : kErrorFileNotFound;
}

void FakeRunKey::close() { --open_handles; }

// Fixed Turkish texts, independent of the system's language.
std::string FakeRunKey::system_message(RunKeyStatus code) const {
    switch (code) {
        case 5: return "Erişim engellendi.";
        case 2: return "Sistem belirtilen dosyayı bulamıyor.";
        default: return "Bilinmeyen hata.";
    }
}

}  // namespace velko::shell
