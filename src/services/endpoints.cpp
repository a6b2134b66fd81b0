/*
 * Builds the service URLs from the site's origin and a fixed path, and checks the fields that go
 * into them. Each builder passes its base URL through the same parser and site check before adding
 * a query, so an unsuitable origin yields an error and no URL. The id and channel checks are also
 * the gate in front of the install key derivation, which does not validate its input.
 */
#include "services/endpoints.h"

#include "core/form.h"
#include "services/identity.h"

namespace velko::services {
namespace {

// Plain ASCII ranges keep the result independent of the locale and refuse upper case.
bool id_first_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool id_later_byte(char c) { return id_first_byte(c) || c == '.' || c == '_' || c == '-'; }

}  // namespace

bool campaign_id_is_valid(std::string_view id) {
    // The size test comes first because front() needs a non-empty view. "ab" is too short, and
    // "-ab" fails on its first byte.
    if (id.size() < 3 || id.size() > 64 || !id_first_byte(id.front())) return false;
    for (char c : id.substr(1))
        if (!id_later_byte(c)) return false;
    return true;
}

bool campaign_channel_is_valid(std::string_view channel) {
    return channel == "in_app" || channel == "kavo_banner" || channel == "windows";
}

Result<Url> notification_url_parse(std::string_view text, const MakerSite& site) {
    auto parsed = parse_url(text);
    if (!parsed) return make_error("bildirim URL alanı geçersiz");
    Url url = std::move(parsed).value();
    if (!url.has_host()) return make_error("bildirim URL host alanı yok");
    // The parser has already lower-cased the host.
    bool allowed = is_https_on_host(url, site.domain) && url.username.empty() &&
                   url.password.empty() && !url.fragment.has_value();
    if (!allowed) return make_error("bildirim URL alanı izinli Velko HTTPS alanında değil");
    return url;
}

Result<std::string> campaign_click_url_build(std::string_view seed, std::string_view campaign_id,
                                             std::uint32_t revision, std::string_view channel,
                                             const MakerSite& site) {
    if (!campaign_id_is_valid(campaign_id) || revision == 0 || !campaign_channel_is_valid(channel))
        return make_error("bildirim tıklama alanları geçersiz");
    VELKO_TRY(Url url, notification_url_parse(site.origin + std::string(kClickPath), site));
    // The query is added after the check and form-encoded, so the values cannot introduce extra
    // parameters. The key is derived from the same id and revision that the link carries, and
    // these must stay in step.
    url.query = form_urlencode({
        {"campaignId", std::string(campaign_id)},
        {"revision", std::to_string(revision)},
        {"installKey", campaign_install_key_derive(seed, campaign_id, revision)},
        {"channel", std::string(channel)},
    });
    return url.serialize();
}

Result<Url> content_url_build(std::string_view seed, const MakerSite& site) {
    VELKO_TRY(Url url, notification_url_parse(site.origin + std::string(kContentPath), site));
    // The query carries the derived test id, never the seed itself.
    url.query = form_urlencode({{"installId", installation_test_id_derive(seed)}});
    return url;
}

Result<Url> events_url_build(const MakerSite& site) {
    return notification_url_parse(site.origin + std::string(kEventsPath), site);
}

}  // namespace velko::services
