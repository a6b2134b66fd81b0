/*
 * Fetches the content document and returns it only after the transfer, the HTTP status, the JSON
 * reading and the content checks have all succeeded, in that order. Transfer failures go through
 * one mapping that picks the most telling message, and a refused status gets the same wording
 * whether or not its body arrived.
 */
#include "services/content.h"
#include "services/endpoints.h"

namespace velko::services {
namespace {

constexpr std::string_view kTooLarge = "Velko icerik cevabi boyut sinirini asti.";

Error status_error(int status) { return make_error("Velko icerik endpoint HTTP " + std::to_string(status)); }

Error transfer_error(const HttpError& error) {
    // A refused status outranks whatever went wrong with its body.
    if (error.head && !error.head->success()) return status_error(error.head->status);
    // Both ways of exceeding the cap, a declared length or the bytes received, give the same
    // message.
    switch (error.kind) {
        case HttpErrorKind::declared_too_large:
        case HttpErrorKind::body_too_large:
            return make_error(std::string(kTooLarge));
        default:
            break;
    }
    // Separates a reply that broke off after its headers from a connection that never produced
    // any.
    if (error.after_head()) return error.with_context("Velko icerik cevabi okunamadi");
    return error.with_context("Velko icerik baglantisi basarisiz");
}

}  // namespace

Result<ControlContentResponse> control_content_fetch(std::string_view seed, const MakerSite& site,
                                                     const NetworkConfig& network) {
    HttpClientOptions options;
    options.user_agent = desktop_user_agent();
    options.timeout = std::chrono::seconds(15);
    // The site is captured by value, so the policy stored in the client does not depend on the
    // lifetime of this function's parameter.
    options.redirect_policy = [site](const Url& target, const std::vector<std::string>& requested) {
        return content_redirect_policy(target, requested, site);
    };
    options.network = network;
    auto client = HttpClient::create(std::move(options));
    if (!client) return Error::with_cause("Velko icerik istemcisi baslatilamadi", client.message());

    VELKO_TRY(Url url, content_url_build(seed, site));
    HttpRequest request;
    request.url = std::move(url);
    request.body_cap = kContentBodyCap;
    auto response = client->send(request);
    if (!response) return transfer_error(response.error());
    // Tested before decoding, so an error page is reported by its status and not as malformed
    // JSON.
    if (!response->head.success()) return status_error(response->head.status);

    auto document = decode_content_response(response->body);
    if (!document) return Error::with_cause("Velko icerik cevabi gecersiz", document.message());
    VELKO_TRY_VOID(content_document_validate(*document, site));
    return std::move(document).value();
}

}  // namespace velko::services
