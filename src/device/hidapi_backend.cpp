/*
 * Carries the HidBackend and HidDevice calls over to hidapi. A handle opened by path belongs to
 * one HidapiDevice, which closes it when destroyed. Negative counts and null handles from hidapi
 * become Errors whose text is hidapi's wide-character message, narrowed to multibyte text.
 */
#include "device/hid_backend.h"

#include <hidapi/hidapi.h>

#include <climits>
#include <cwchar>
#include <mutex>

namespace velko::device {

namespace {

// Converts by the current C locale; a character it cannot encode becomes '?' and the rest of the
// text still follows.
std::string narrow(const wchar_t* text) {
    if (text == nullptr) return "bilinmeyen hata";
    std::string out;
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (; *text != L'\0'; ++text) {
        const std::size_t n = std::wcrtomb(buffer, *text, &state);
        if (n == static_cast<std::size_t>(-1)) {
            out += '?';
            // After a failed wcrtomb the conversion state is unspecified, so the next character
            // starts from a fresh one.
            state = {};
        } else {
            out.append(buffer, n);
        }
    }
    return out;
}

class HidapiDevice final : public HidDevice {
public:
    explicit HidapiDevice(hid_device* handle) : handle_(handle) {}
    ~HidapiDevice() override { hid_close(handle_); }

    Result<std::size_t> write(std::span<const std::uint8_t> report) override {
        const int n = hid_write(handle_, report.data(), report.size());
        if (n < 0) return Error(narrow(hid_error(handle_)));
        return static_cast<std::size_t>(n);
    }

    Result<std::size_t> read_timeout(std::span<std::uint8_t> buffer, int timeout_ms) override {
        const int n = hid_read_timeout(handle_, buffer.data(), buffer.size(), timeout_ms);
        if (n < 0) return Error(narrow(hid_error(handle_)));
        return static_cast<std::size_t>(n);
    }

private:
    hid_device* handle_;
};

class HidapiBackend final : public HidBackend {
public:
    Result<void> init() override {
        std::call_once(once_, [this] {
            if (hid_init() != 0) init_error_ = narrow(hid_error(nullptr));
        });
        if (!init_error_.empty()) return Error(init_error_);
        return {};
    }

    Result<std::vector<HidDeviceInfo>> enumerate() override {
        // hidapi answers an empty list and a failed enumeration alike with NULL.
        hid_device_info* list = hid_enumerate(0, 0);
        std::vector<HidDeviceInfo> out;
        for (const hid_device_info* d = list; d != nullptr; d = d->next) {
            out.push_back(HidDeviceInfo{d->path ? d->path : "", d->vendor_id, d->product_id, d->usage_page,
                                        d->usage, d->interface_number});
        }
        // The entries, paths included, were copied above, so nothing in `out` points into the list
        // freed here.
        hid_free_enumeration(list);
        return out;
    }

    Result<std::unique_ptr<HidDevice>> open_path(const std::string& path) override {
        hid_device* handle = hid_open_path(path.c_str());
        // There is no handle to ask after a failed open, so the text is hidapi's global error,
        // read with a null handle.
        if (handle == nullptr) return Error(narrow(hid_error(nullptr)));
        return std::unique_ptr<HidDevice>(std::make_unique<HidapiDevice>(handle));
    }

private:
    std::once_flag once_;
    std::string init_error_;
};

}  // namespace

HidBackend& hidapi_backend() {
    static HidapiBackend backend;
    return backend;
}

}  // namespace velko::device
