// minisign public-key and signature files. Refusals are the module's own texts; an accepted file
// written back in its form reads back equal; a parsed signature never verifies bytes it was not made
// for (no key here has signed anything).
#include "core/base64.h"
#include "fuzz_check.h"
#include "maintenance/minisign.h"

#include <cstring>

using namespace velko;
using namespace velko::maintenance;

namespace {

// Tries the same input first as a public key file and then as a signature file. Whatever parses is
// rebuilt as text, with line_of packing the binary fields, and must parse back to equal fields. A
// parsed signature then goes through the stream verifier over the input itself and has to be
// refused. is_minisign_text is the closed list of parser refusals, so a new or reworded parser
// message fails this target until it is listed here.
bool is_minisign_text(std::string_view m) {
    for (std::string_view exact : {"public key dosyası biçimsiz", "public key algoritması desteklenmiyor",
                                   "imza dosyası biçimsiz", "imza algoritması desteklenmiyor"})
        if (m == exact) return true;
    for (std::string_view line : {"public key satırı", "imza satırı", "global imza satırı"})
        if (m == std::string(line) + " base64 değil" || m == std::string(line) + " uzunluğu hatalı") return true;
    return false;
}

// Algorithm, id and remaining bytes are joined before encoding, because the file holds them as one
// base64 line; encoding them separately could put padding in the middle.
std::string line_of(std::string_view algorithm, std::span<const std::uint8_t> id, std::span<const std::uint8_t> rest) {
    std::string raw(algorithm);
    raw.append(reinterpret_cast<const char*>(id.data()), id.size());
    raw.append(reinterpret_cast<const char*>(rest.data()), rest.size());
    return base64_encode(raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    Result<MinisignPublicKey> key = parse_minisign_public_key(text);
    // A refused key does not end the run, since the same text may still be a signature file.
    if (!key.ok()) {
        VELKO_FUZZ_CHECK(is_minisign_text(key.message()), key.message());
    } else {
        const std::string written = "untrusted comment: k\n" + line_of("Ed", key->key_id, key->key) + "\n";
        Result<MinisignPublicKey> again = parse_minisign_public_key(written);
        // Only the key and its id are compared; the comment line is a fixed filler.
        VELKO_FUZZ_CHECK(again.ok() && again->key == key->key && again->key_id == key->key_id, written);
    }

    Result<MinisignSignature> signature = parse_minisign_signature(text);
    if (!signature.ok()) {
        VELKO_FUZZ_CHECK(is_minisign_text(signature.message()), signature.message());
        return 0;
    }
    // CRLF endings: a trusted comment may itself end in CR, and the reader drops one CR per line.
    const std::string written = "untrusted comment: s\r\n" +
                                line_of(signature->prehashed ? "ED" : "Ed", signature->key_id, signature->signature) +
                                "\r\ntrusted comment: " + signature->trusted_comment + "\r\n" +
                                base64_encode(signature->global_signature) + "\r\n";
    Result<MinisignSignature> again = parse_minisign_signature(written);
    VELKO_FUZZ_CHECK(again.ok(), written);
    VELKO_FUZZ_CHECK(again->prehashed == signature->prehashed && again->key_id == signature->key_id &&
                         again->signature == signature->signature &&
                         again->trusted_comment == signature->trusted_comment &&
                         again->global_signature == signature->global_signature,
                     written);

    // Uses the key from this input when there is one, otherwise a default-constructed key.
    MinisignPublicKey signer = key.ok() ? *key : MinisignPublicKey{};
    // Copying the id rules out a key id mismatch, so the check below can insist that start refuses
    // nothing but a signature that is not prehashed.
    signer.key_id = signature->key_id;
    auto verifier = MinisignStreamVerifier::start(signer, *signature);
    if (!verifier.ok()) {
        VELKO_FUZZ_CHECK(!signature->prehashed, verifier.message());
        return 0;
    }
    verifier->update(std::span<const std::uint8_t>(data, size));
    Result<void> verified = verifier->finish();
    VELKO_FUZZ_CHECK(!verified.ok(), "a signature verified bytes nobody signed");
    // Past start, just two refusals are accepted: the file signature or the trusted comment's
    // signature did not verify.
    VELKO_FUZZ_CHECK(verified.message() == "dosya imzası doğrulanamadı" ||
                         verified.message() == "güvenilen yorum imzası doğrulanamadı",
                     verified.message());
    return 0;
}
