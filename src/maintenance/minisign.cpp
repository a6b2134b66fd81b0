/*
 * Parses the text of minisign key and signature files into fixed-size records, then checks a file
 * against them while its bytes stream through a hash. Both parsers share one line splitter and one
 * base64 decoder that settles the length before anything is copied. A verifier is obtained through
 * start, which turns away pairs that cannot match; update then takes the pieces in file order, and
 * finish ends the run once.
 */
#include "maintenance/minisign.h"

#include <cstring>
#include <vector>

#include "core/base64.h"

namespace velko::maintenance {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// Splits on LF and drops one CR before each LF, as signature files written on
// Windows end their lines with CRLF.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into `text`, so they last only as long as its storage. "a\r\nb\n" gives "a"
    // and "b": a final LF adds no empty line, but an empty line in the middle is kept and counts
    // towards the indexes the parsers use.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The exact length lets both parsers copy from fixed offsets without bounds checks of their own.
// `what` names the line in the error text.
Result<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t expected,
                                              std::string_view what) {
    auto bytes = base64_decode(line);
    if (!bytes.ok()) return Error(std::string(what) + " base64 değil");
    if (bytes->size() != expected) return Error(std::string(what) + " uzunluğu hatalı");
    return std::move(bytes).value();
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
    auto lines = split_lines(text);
    if (lines.size() < 2 || !lines[0].starts_with(kUntrustedPrefix))
        return Error("public key dosyası biçimsiz");
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, hence the offsets 2 and 10 below.
    VELKO_TRY(auto bytes, decode_line(lines[1], 42, "public key satırı"));
    if (bytes[0] != 'E' || bytes[1] != 'd') return Error("public key algoritması desteklenmiyor");
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), bytes.data() + 2, 8);
    std::memcpy(key.key.data(), bytes.data() + 10, 32);
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    auto lines = split_lines(text);
    if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) ||
        !lines[2].starts_with(kTrustedPrefix))
        return Error("imza dosyası biçimsiz");
    // 74 bytes: 2 of algorithm, 8 of key id, 64 of signature.
    VELKO_TRY(auto bytes, decode_line(lines[1], 74, "imza satırı"));
    MinisignSignature signature;
    if (bytes[0] == 'E' && bytes[1] == 'D') {
        signature.prehashed = true;
    } else if (bytes[0] == 'E' && bytes[1] == 'd') {
        // The legacy form still parses, so that start can refuse it with an error of its own.
        signature.prehashed = false;
    } else {
        return Error("imza algoritması desteklenmiyor");
    }
    std::memcpy(signature.key_id.data(), bytes.data() + 2, 8);
    std::memcpy(signature.signature.data(), bytes.data() + 10, 64);
    // The prefix is cut off because the global signature covers only the text after it; finish
    // hashes in this string exactly as kept here.
    signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    VELKO_TRY(auto global, decode_line(lines[3], 64, "global imza satırı"));
    std::memcpy(signature.global_signature.data(), global.data(), 64);
    return signature;
}

MinisignStreamVerifier::MinisignStreamVerifier(const MinisignPublicKey& key,
                                               const MinisignSignature& signature)
    : key_(key), signature_(signature) {
    // No key is used, and the output length set here must equal the one finish asks for, since
    // BLAKE2b mixes the length into the digest.
    crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX);
}

Result<MinisignStreamVerifier> MinisignStreamVerifier::start(const MinisignPublicKey& key,
                                                             const MinisignSignature& signature) {
    // A negative result alone means failure; sodium_init returns 1 when the library is already
    // initialised.
    if (sodium_init() < 0) return Error("kripto kütüphanesi başlatılamadı");
    if (signature.key_id != key.key_id)
        return Error("imza başka bir anahtarla yapılmış (anahtar kimliği eşleşmiyor)");
    if (!signature.prehashed)
        return Error("eski (prehash olmayan) imza biçimi kabul edilmiyor");
    return MinisignStreamVerifier(key, signature);
}

void MinisignStreamVerifier::update(std::span<const std::uint8_t> bytes) {
    crypto_generichash_update(&state_, bytes.data(), bytes.size());
}

Result<void> MinisignStreamVerifier::finish() {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    // This closes the hash state, so a verifier serves one file and takes no update afterwards.
    crypto_generichash_final(&state_, digest.data(), digest.size());
    if (crypto_sign_verify_detached(signature_.signature.data(), digest.data(), digest.size(),
                                    key_.key.data()) != 0)
        return Error("dosya imzası doğrulanamadı");
    // The message is the 64 raw signature bytes followed by the comment, so a 20-byte comment
    // gives 84 bytes. Until this second check passes, the trusted comment is unverified text.
    std::vector<std::uint8_t> global_message(signature_.signature.begin(), signature_.signature.end());
    global_message.insert(global_message.end(), signature_.trusted_comment.begin(),
                          signature_.trusted_comment.end());
    if (crypto_sign_verify_detached(signature_.global_signature.data(), global_message.data(),
                                    global_message.size(), key_.key.data()) != 0)
        return Error("güvenilen yorum imzası doğrulanamadı");
    return {};
}

}  // namespace velko::maintenance
