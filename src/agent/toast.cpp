/*
 * Writes the toast markup as a string, reads it back through libxml2 into a ToastContent and gives
 * that to a ToastSystem between its initialise and uninitialise calls. show_campaign_toast runs
 * the whole path. Campaign text is cleaned and then escaped before it enters the markup, and the
 * reader tells headline, body and attribution apart by the order and placement the builder gave
 * them, so the two halves have to change together. Failures travel as Error values with a cause
 * text.
 */
#include "agent/toast.h"

#include "core/unicode.h"
#include "services/site.h"

#include <velko/build_settings.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace velko::agent {
namespace {

constexpr std::string_view kXmlInvalid = "Windows notification XML'i geçersiz";

std::string attribute(xmlNode* node, const char* name) {
    // xmlGetProp hands back an allocated copy that has to go to xmlFree once the std::string holds
    // the text. A missing attribute gives null and so an empty string, the same result as an
    // attribute that is present but empty.
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value) return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

std::optional<std::string> optional_attribute(xmlNode* node, const char* name) {
    // Tests for presence first, so a missing attribute is nullopt while launch="" is an engaged
    // optional with an empty string.
    if (!xmlHasProp(node, reinterpret_cast<const xmlChar*>(name))) return std::nullopt;
    return attribute(node, name);
}

std::string content_of(xmlNode* node) {
    // Joins the text of the node and its descendants with entities already resolved, so
    // "&amp;amp;" in the markup comes back as a plain ampersand. The returned buffer is owned here
    // and freed below.
    xmlChar* value = xmlNodeGetContent(node);
    if (!value) return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

bool named(xmlNode* node, const char* name) {
    // The type test is needed as well as the name: libxml2 gives character-data nodes the name
    // "text", so whitespace between elements would otherwise pass as a text element.
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// Fills content from one binding. Values are assigned, not collected, so a later image replaces an
// earlier one, and an image without src still sets the optional, to an empty string.
void read_binding(xmlNode* binding, ToastContent& content) {
    int plain_texts = 0;
    for (xmlNode* child = binding->children; child; child = child->next) {
        if (named(child, "image")) {
            content.image = attribute(child, "src");
        } else if (named(child, "text")) {
            // Attribution is tested first so that it does not advance plain_texts. For the built
            // markup the counter goes 0 (headline), 1 (body), and the third element lands in
            // attribution. With three unplaced texts A, B and C, the headline is A and the body
            // ends as C.
            if (attribute(child, "placement") == "attribution") content.attribution = content_of(child);
            else if (plain_texts++ == 0) content.headline = content_of(child);
            else content.body = content_of(child);
        }
    }
}

ToastContent read_toast(xmlNode* toast) {
    ToastContent content;
    content.launch = optional_attribute(toast, "launch");
    for (xmlNode* child = toast->children; child; child = child->next) {
        if (named(child, "visual")) {
            // All bindings write into the same content, so where two of them set a field the later
            // one wins.
            for (xmlNode* binding = child->children; binding; binding = binding->next)
                if (named(binding, "binding")) read_binding(binding, content);
        } else if (named(child, "actions")) {
            for (xmlNode* action = child->children; action; action = action->next) {
                if (!named(action, "action")) continue;
                // Label and arguments are set together, so either both hold a value or neither
                // does. With several actions the last one stays.
                content.action_label = attribute(action, "content");
                content.action_arguments = attribute(action, "arguments");
            }
        }
    }
    return content;
}

// Turns a libxml2 error record into cause text. With no record at hand it still returns a code,
// "0x00000001", so the caller's message never ends without a cause.
std::string libxml_error_text(const xmlError* error) {
    if (!error) return toast_system_error_text("", 1);
    // libxml2 messages usually end in a line feed. Trailing line feeds and spaces are cut so that
    // the code follows on the same line: a message with code 76 ends in " (0x0000004C)".
    std::string message = error->message ? error->message : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return toast_system_error_text(message, static_cast<std::uint32_t>(error->code));
}

}  // namespace

std::string toast_system_error_text(std::string_view description, std::uint32_t code) {
    // "0x", eight digits and the terminator take 11 bytes, and a 32-bit value cannot need more
    // than eight hex digits.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", code);
    if (description.empty()) return hex;
    return std::string(description) + " (" + hex + ")";
}

// Works in one pass over the input, so the ampersands it inserts are not escaped again: a&b<
// becomes a&amp;b&lt;. Bytes of multi-byte UTF-8 characters are all 0x80 or above and pass through
// unchanged. The result fits both element text and quoted attributes.
std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '\'': out += "&apos;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string xml_safe_text(std::string_view text) {
    // Made well-formed first because the loop dereferences each decode result without testing it.
    const std::string valid = utf8_lossy(text);
    std::string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        // decode_utf8 moves i past the character, which is why the loop header has no increment.
        // The start is kept so that the original bytes can be copied as one piece.
        const std::size_t start = i;
        const char32_t scalar = *decode_utf8(valid, i);
        // These are the characters XML 1.0 permits. "A", 0x01, "B" comes out as "AB", while a
        // character at 0x10000 or above keeps all four of its bytes.
        const bool allowed = scalar == 0x9 || scalar == 0xA || scalar == 0xD || (scalar >= 0x20 && scalar <= 0xD7FF) ||
                             (scalar >= 0xE000 && scalar <= 0xFFFD) || scalar >= 0x10000;
        if (allowed) out.append(valid, start, i - start);
    }
    return out;
}

// The match is exact and case-sensitive, and an unknown category gets the same line as no
// category. The views point at string literals, so they stay valid for the whole run.
std::string_view toast_header(const std::optional<std::string>& category) {
    if (category) {
        if (*category == "survey") return "Velko \u2022 Anket";
        if (*category == "service") return "Velko \u2022 Servis";
        if (*category == "firmware") return "Velko \u2022 Firmware";
        if (*category == "app_update") return "Velko \u2022 Helmdeck";
    }
    return "Velko Sim Racing";
}

std::string build_toast_xml(const services::Campaign& campaign, const services::LocalizedCopy& copy,
                            const std::optional<std::string>& click_url) {
    // This lambda hides the namespace function of the same name, so each xml_escape call below
    // both cleans and escapes. The function itself has to be reached by its qualified name.
    const auto xml_escape = [](std::string_view text) { return agent::xml_escape(xml_safe_text(text)); };
    std::string xml = "<toast";
    if (click_url) xml += " activationType=\"protocol\" launch=\"" + xml_escape(*click_url) + "\"";
    xml += "><visual><binding template=\"ToastGeneric\">";
    if (campaign.imageUrl) xml += "<image placement=\"hero\" src=\"" + xml_escape(*campaign.imageUrl) + "\"/>";
    // Both text elements are written even when their text is empty. Leaving out an empty headline
    // would make read_binding take the body for the headline.
    xml += "<text>" + xml_escape(copy.headline) + "</text>";
    xml += "<text>" + xml_escape(copy.body) + "</text>";
    xml += "<text placement=\"attribution\">" + xml_escape(toast_header(campaign.category)) + "</text>";
    xml += "</binding></visual>";
    // The button needs a label and a target, so a label without a click URL produces no actions
    // element.
    if (click_url && copy.actionLabel)
        xml += "<actions><action content=\"" + xml_escape(*copy.actionLabel) + "\" arguments=\"" +
               xml_escape(*click_url) + "\" activationType=\"protocol\"/></actions>";
    xml += "</toast>";
    return xml;
}

Result<ToastContent> parse_toast_xml(std::string_view xml) {
    xmlInitParser();
    xmlParserCtxtPtr parser = xmlNewParserCtxt();
    if (!parser)
        return Error::with_cause("Windows notification XML belgesi oluşturulamadı",
                                 libxml_error_text(xmlGetLastError()));
    // No network, no DTD, no entity expansion, nothing printed: only the toast's own text is read.
    xmlDocPtr document = xmlCtxtReadMemory(parser, xml.data(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!document) {
        // The error record belongs to the parser context, so its text is copied before the context
        // is freed.
        std::string cause = libxml_error_text(xmlCtxtGetLastError(parser));
        xmlFreeParserCtxt(parser);
        return Error::with_cause(kXmlInvalid, cause);
    }
    xmlFreeParserCtxt(parser);
    xmlNode* root = xmlDocGetRootElement(document);
    // A well-formed document with another root element is not an error; it yields an empty
    // ToastContent. The fields are copied out before xmlFreeDoc releases the tree that root points
    // into.
    ToastContent content = root && named(root, "toast") ? read_toast(root) : ToastContent{};
    xmlFreeDoc(document);
    return content;
}

Error toast_show_error(std::string_view cause) { return Error::with_cause("Windows notification gösterilemedi", cause); }

std::string toast_app_id() { return services::application_identifier(build::kMakerHost); }

Result<void> show_campaign_toast(const ToastTarget& target, const services::Campaign& campaign,
                                 const services::LocalizedCopy& copy, const std::optional<std::string>& click_url) {
    ToastSystem& system = *target.system;
    // This return comes before the lambda, so a failed initialise is not followed by uninitialise.
    if (auto initialised = system.initialise(); !initialised)
        return Error::with_cause("Windows Runtime başlatılamadı", initialised.message());
    // Everything made below is released before the system is uninitialised, on every path.
    auto shown = [&]() -> Result<void> {
        // A failure in here leaves only the lambda, so control still reaches uninitialise below.
        // The notifier is declared after the toast and is therefore destroyed before it.
        VELKO_TRY(ToastContent content, parse_toast_xml(build_toast_xml(campaign, copy, click_url)));
        auto toast = system.create_toast(content);
        if (!toast) return Error::with_cause("Windows notification oluşturulamadı", toast.message());
        auto notifier = system.create_notifier(target.app_id);
        if (!notifier) return Error::with_cause("Velko Windows notification kaydı bulunamadı", notifier.message());
        if (auto result = (*notifier)->show(**toast); !result) return toast_show_error(result.message());
        return {};
    }();
    system.uninitialise();
    return shown;
}

}  // namespace velko::agent
