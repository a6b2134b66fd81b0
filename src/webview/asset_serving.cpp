// The packed page's scheme: every request of the page is answered from the packed table.
#include "webview/page_trust.h"
#include "webview/webview.h"

#include "core/url.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace velko::webview {

// Finishes the request once on each path, either through `fail` or with the full response at the
// end.
void App::serve(void* raw) {
    auto* request = static_cast<WebKitURISchemeRequest*>(raw);
    auto fail = [&](const char* text) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    };
    auto url = parse_url(webkit_uri_scheme_request_get_uri(request));
    // The host must match and neither a port nor credentials may be given; otherwise no lookup
    // takes place.
    if (!url || url->host != kPageHost || url->port || url->has_credentials()) return fail("bulunamadı");
    const PackedAsset* asset = resolve_asset(*settings_.page, url->path);
    if (!asset) return fail("bulunamadı");
    auto bytes = decode_asset(*asset);
    if (!bytes) return fail(bytes.message().c_str());
    const std::string_view type = content_type_for(asset->key);
    // The bytes must outlive this function, so they move to the heap and the GBytes deletes them
    // with its last reference.
    std::string* body = new std::string(std::move(bytes.value()));
    GBytes* data = g_bytes_new_with_free_func(body->data(), body->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", std::string(type).c_str());
    // Judged by the key found, not the path asked for, so a document reached through a fallback
    // gets its policy too. The length test keeps substr within range.
    if (asset->key.size() >= 5 && asset->key.substr(asset->key.size() - 5) == ".html") {
        const std::string policy = policy_header(settings_.policy, settings_.page->script_hashes);
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    // The response takes over the headers, so they aren't released here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Drops only this function's references; the stream holds its own on the bytes for as long as
    // it is read.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
}

}  // namespace velko::webview
